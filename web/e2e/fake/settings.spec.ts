// The Settings tab against the fake native side: the speech model and its
// download, the cloud key, the audio input, the AI settings, the folders.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, expectMode, shoot, test } from "./fixtures";
import type { FakeNative } from "./hub";

async function openSettings(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await expect.poll(() => hub.callsOf("speech_engines").filter((c) => c.answeredAt).length).toBe(1);
  await page.getByRole("tab", { name: "Settings" }).click();
  return page;
}

const toastTitles = (page: Page) => page.locator("[data-sonner-toast] [data-title]").allTextContents();

test("speech model: the choices of this build, Load downloads with progress events", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("speech_engines", { value: { nemotron: false } }).answer("ensure_model", { value: null });
  const page = await openSettings(hub);
  const select = page.getByRole("combobox", { name: "Speech model" });
  await expect(select).toHaveValue("base.en");
  await expect(select.locator("option")).toHaveText([
    "Deepgram · online, paid, needs good internet",
    "Whisper small · most accurate Whisper",
    "Whisper base · balanced",
    "Whisper tiny · lightest",
  ]);
  const status = page.getByTestId("model-status");
  await expect(status).toHaveText("Press Load once to download or check the model. · quote matching: not loaded");
  await select.selectOption("small.en");
  expect(await page.evaluate(() => localStorage.getItem("kvr-model"))).toBe("small.en");
  await page.getByRole("button", { name: "Load" }).click();
  await expect(status).toHaveText("downloading… · quote matching: not loaded");
  expect(hub.callsOf("ensure_model").map((c) => c.args)).toEqual([{ model: "small.en" }]);
  await hub.emit("model-progress", { status: "downloading", model: "small.en" });
  await hub.emit("model-progress", { status: "progress", loaded: 120 * 1048576, total: 465 * 1048576 });
  await expect(status).toHaveText("downloading 120 / 465 MB · quote matching: not loaded");
  await hub.emit("model-ready", "small.en");
  await expect(status).toHaveText("ready · small.en (native) · quote matching: not loaded");
});

test("speech model: with the streaming engine Nemotron is offered", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openSettings(hub);
  await expect(page.getByRole("combobox", { name: "Speech model" }).locator("option")).toHaveText([
    "Nemotron · on this computer, free, offline",
    "Deepgram · online, paid, needs good internet",
    "Whisper small · most accurate Whisper",
    "Nemotron light · for slower computers",
    "Whisper base · balanced",
    "Whisper tiny · lightest",
  ]);
});

test("Deepgram key: sent as typed, never shown back, replaced, removed, refused", async ({ hub }) => {
  answerConsoleStart(hub);
  hub
    .answerOnce("set_deepgram_key", { error: "That does not look like a Deepgram key." })
    .answer("set_deepgram_key", { value: null });
  const page = await openSettings(hub);
  await page.getByRole("combobox", { name: "Speech model" }).selectOption("deepgram");
  await expect(page.getByTestId("model-status")).toHaveText("Online: nothing to download. · quote matching: not loaded");
  const field = page.getByRole("textbox", { name: "Deepgram API key" });
  await expect(field).toHaveAttribute("type", "password");
  await expect(field).toHaveAttribute("autocomplete", "off");
  const save = page.getByRole("button", { name: "Save key" });
  await field.fill("   ");
  await expect(save).toBeDisabled();
  await field.fill("short");
  await save.click();
  await expect.poll(() => toastTitles(page)).toContain("That does not look like a Deepgram key.");
  await expect(field).toHaveValue("short");
  await field.fill(" dg-0123456789abcdef ");
  await save.click();
  await expect(page.getByText("Deepgram key saved on this computer. Nothing more to do.")).toBeVisible();
  expect(hub.callsOf("set_deepgram_key").map((c) => c.args.key)).toEqual(["short", " dg-0123456789abcdef "]);
  await expect.poll(() => toastTitles(page)).toContain("Deepgram key saved on this computer.");
  // Replacing shows an empty field; Cancel goes back.
  await page.getByRole("button", { name: "Replace" }).click();
  await expect(field).toHaveValue("");
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: "Remove" }).click();
  await expect(field).toBeVisible();
  expect(hub.callsOf("set_deepgram_key").at(-1)!.args).toEqual({ key: "" });
  await expect.poll(() => toastTitles(page)).toContain("Deepgram key removed.");
  expect(await page.content()).not.toContain("dg-0123456789abcdef");
});

test("audio input: the system default first, then the inputs as listed; handed to Listen", async ({ hub }) => {
  answerConsoleStart(hub);
  hub
    .answer("list_audio_inputs", { value: ["USB Audio CODEC", "Built-in Microphone"] })
    .answer("last_session", { value: null })
    .answer("start_listening", { value: "started" });
  const page = await openSettings(hub);
  const select = page.getByRole("combobox", { name: "Audio input" });
  await expect(select.locator("option")).toHaveText(["System default input", "USB Audio CODEC", "Built-in Microphone"]);
  await expect(select).toHaveValue("");
  await select.selectOption("USB Audio CODEC");
  await page.getByRole("button", { name: "Listen" }).click();
  await expect.poll(() => hub.callsOf("start_listening").map((c) => c.args.device)).toEqual(["USB Audio CODEC"]);
});

test("AI settings: read when shown, presets, save keeps the key with null, refusals shown unchanged, save and test", async ({ hub }) => {
  answerConsoleStart(hub);
  let stored = { enabled: false, protocol: "openai", base_url: "https://api.openai.com/v1", model: "gpt-9-mini", has_key: true };
  hub
    .answer("llm_settings", { handler: () => stored })
    .answerOnce("set_llm_settings", { error: "The address must not contain a user name or password." })
    .answer("set_llm_settings", {
      handler: (a) => {
        stored = { enabled: a.enabled as boolean, protocol: a.protocol as string, base_url: a.baseUrl as string, model: a.model as string, has_key: a.apiKey === null ? stored.has_key : a.apiKey !== "" };
        return null;
      },
    })
    .answer("llm_complete", { value: "  OK  " });
  const page = await openSettings(hub);
  const card = page.getByRole("region", { name: "AI summary" });
  await expect(card.getByRole("textbox", { name: "Model" })).toHaveValue("gpt-9-mini");
  await expect(card.getByText("Saved", { exact: true })).toBeVisible();
  await expect(card.getByRole("textbox", { name: "API key" })).toHaveCount(0);

  await card.getByRole("combobox", { name: "Start from" }).selectOption("OpenAI");
  await expect(card.getByRole("textbox", { name: "Model" })).toHaveValue("gpt-9-mini");
  await expect(card.getByText("Type the model name from your OpenAI account.")).toBeVisible();
  await card.getByRole("textbox", { name: "Address" }).fill("https://me:pw@api.openai.com/v1");
  await card.getByRole("button", { name: "Save", exact: true }).click();
  await expect.poll(() => toastTitles(page)).toContain("The address must not contain a user name or password.");

  await card.getByRole("combobox", { name: "Start from" }).selectOption("Ollama on this computer");
  await expect(card.getByRole("textbox", { name: "Model" })).toHaveValue("llama3.2");
  await expect(card.getByRole("textbox", { name: "Address" })).toHaveValue("http://localhost:11434/v1");
  await card.getByRole("switch").click();
  await card.getByRole("button", { name: "Save and test" }).click();
  await expect.poll(() => toastTitles(page)).toContain("The AI answered: OK");
  expect(hub.callsOf("set_llm_settings").at(-1)!.args).toEqual({
    enabled: true,
    protocol: "openai",
    baseUrl: "http://localhost:11434/v1",
    model: "llama3.2",
    apiKey: null,
  });
  expect(hub.callsOf("llm_complete")[0].args).toEqual({
    system: "You check that a connection works.",
    user: "Reply with the single word OK.",
    maxTokens: 400,
  });

  // A replacement key is sent once, and the field empties.
  await card.getByRole("button", { name: "Replace" }).click();
  await card.getByRole("textbox", { name: "API key" }).fill("sk-new");
  await card.getByRole("button", { name: "Save", exact: true }).click();
  await expect(card.getByText("Saved", { exact: true })).toBeVisible();
  expect(hub.callsOf("set_llm_settings").at(-1)!.args.apiKey).toBe("sk-new");
  await card.getByRole("button", { name: "Remove" }).click();
  await expect(card.getByRole("textbox", { name: "API key" })).toHaveValue("");
  expect(hub.callsOf("set_llm_settings").at(-1)!.args.apiKey).toBe("");
  // Shown again: read again.
  const reads = hub.callsOf("llm_settings").length;
  await page.getByRole("tab", { name: "Live" }).click();
  await page.getByRole("tab", { name: "Settings" }).click();
  await expect.poll(() => hub.callsOf("llm_settings").length).toBe(reads + 1);
});

test("folders: recordings without waiting, the log folder's refusal as a toast; setup again", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("open_session_folder", { value: null }).answer("open_log_folder", { error: "No file manager found." });
  const page = await openSettings(hub);
  await page.getByRole("button", { name: "Open recordings folder" }).click();
  await expect.poll(() => hub.callsOf("open_session_folder").map((c) => c.args)).toEqual([{ dir: null }]);
  await expect(page.getByText(/Stop saves the recording \(audio\.wav\)/)).toBeVisible();
  await page.getByRole("button", { name: "Open log folder" }).click();
  await expect.poll(() => toastTitles(page)).toContain("No file manager found.");
  await page.getByRole("button", { name: "Run setup again" }).click();
  await expect(page.getByRole("dialog", { name: "Set up Kelvara" })).toBeVisible();
});

for (const mode of ["dark", "light"] as const) {
  // The picture shows the Settings tab in its mode with Deepgram chosen: the
  // key field and its button, and both inputs of this machine to choose from.
  test(`screenshot of Settings, ${mode}`, async ({ hub, context }) => {
    await context.addInitScript((m) => localStorage.setItem("kvr-ui-mode", m), mode);
    answerConsoleStart(hub);
    hub.answer("list_audio_inputs", { value: ["USB Audio CODEC", "Built-in Microphone"] });
    const page = await openSettings(hub);
    await page.getByRole("combobox", { name: "Speech model" }).selectOption("deepgram");
    await expect(page.getByRole("tab", { name: "Settings" })).toHaveAttribute("aria-selected", "true");
    await expect(page.getByTestId("model-status")).toHaveText("Online: nothing to download. · quote matching: not loaded");
    await expect(page.getByRole("textbox", { name: "Deepgram API key" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Save key" })).toBeVisible();
    await expect(page.getByRole("combobox", { name: "Audio input" }).locator("option")).toHaveText([
      "System default input",
      "USB Audio CODEC",
      "Built-in Microphone",
    ]);
    await expectMode(page, mode);
    await shoot(page, `settings-${mode}-1280x820.png`);
  });
}
