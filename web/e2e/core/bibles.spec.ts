// A Bible file through the real importer: an ISO-8859-1 Zefania file with
// accented names, chosen on the Bibles page, then looked up.
import { expect, test } from "./fixtures";

const ZEFANIA = `<?xml version="1.0" encoding="ISO-8859-1"?>
<XMLBIBLE xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" biblename="Louis Segond 1910 (édition révisée)">
  <INFORMATION><title>Louis Segond 1910</title><language>FRA</language></INFORMATION>
  <BIBLEBOOK bnumber="1" bname="Genèse" bsname="Gn">
    <CHAPTER cnumber="1">
      <VERS vnumber="1">Au commencement, Dieu créa les cieux et la terre.</VERS>
      <VERS vnumber="2">La terre était informe et vide: il y avait des ténèbres à la surface de l'abîme, et l'esprit de Dieu se mouvait au-dessus des eaux.</VERS>
    </CHAPTER>
  </BIBLEBOOK>
  <BIBLEBOOK bnumber="43" bname="Évangile selon Jean" bsname="Jn">
    <CHAPTER cnumber="3">
      <VERS vnumber="16">Car Dieu a tant aimé le monde qu'il a donné son Fils unique, afin que quiconque croit en lui ne périsse point, mais qu'il ait la vie éternelle.</VERS>
    </CHAPTER>
  </BIBLEBOOK>
</XMLBIBLE>
`;

test("an ISO-8859-1 Zefania file chosen on the Bibles page arrives intact and answers lookups", async ({ context, openWindow }) => {
  // Not the first start: the set-up wizard stays closed.
  await context.addInitScript(() => localStorage.setItem("kvr-setup-done", "1"));
  const page = await openWindow("console");
  await page.getByRole("tab", { name: "Bibles" }).click();
  await expect(page.getByText("7 translations loaded.")).toBeVisible();
  await page.getByTestId("bible-file").setInputFiles({
    name: "segond-1910.xml",
    mimeType: "text/xml",
    buffer: Buffer.from(ZEFANIA, "latin1"),
  });
  await expect(page.getByRole("status")).toHaveText("Translation loaded: Louis Segond 1910 (édition révisée)");
  await expect(page.getByText("8 translations loaded.")).toBeVisible();
  await expect(page.getByRole("region", { name: "Your translations" })).toContainText("Louis Segond 1910 (édition révisée)");

  await page.getByRole("tab", { name: "Live" }).click();
  await page.getByPlaceholder("john 3 16 · psalm 91 1-2").fill("john 3 16");
  const found = page.getByRole("region", { name: "Find a verse" }).getByRole("button").first();
  await expect(found).toContainText("Car Dieu a tant aimé le monde qu'il a donné son Fils unique");
  await expect(found).toContainText("la vie éternelle.");
  await page.getByPlaceholder("john 3 16 · psalm 91 1-2").fill("genesis 1 2");
  await expect(found).toContainText("La terre était informe et vide: il y avait des ténèbres à la surface de l'abîme");
});
