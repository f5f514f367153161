// Corner and logo-screen pictures enter the look as PNG data, cut to at
// most 800 px on the longer side: the look is stored and sent whole.
import { downscaleSize } from "./look";

function decode(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error("The picture could not be read."));
    };
    img.src = url;
  });
}

// Rejects when the file is not a picture the page can decode.
export async function downscaleToPng(file: Blob): Promise<string> {
  const img = await decode(file);
  const { width, height } = downscaleSize(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("The picture could not be drawn.");
  ctx.drawImage(img, 0, 0, width, height);
  return canvas.toDataURL("image/png");
}
