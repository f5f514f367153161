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
    <CHAPTER cnumber="2">
      <VERS vnumber="1">Ainsi furent achevés les cieux et la terre, et toute leur armée.</VERS>
    </CHAPTER>
  </BIBLEBOOK>
  <BIBLEBOOK bnumber="43" bname="Évangile selon Jean" bsname="Jn">
    <CHAPTER cnumber="1">
      <VERS vnumber="1">Au commencement était la Parole, et la Parole était avec Dieu, et la Parole était Dieu.</VERS>
      <VERS vnumber="2">Elle était au commencement avec Dieu.</VERS>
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
  const box = page.getByPlaceholder("john 3 16 · psalm 91 1-2");
  const found = page.locator("section", { has: page.getByRole("heading", { name: "Find a verse" }) }).getByRole("button").first();
  await box.fill("john 1 1");
  await expect(found).toContainText("Au commencement était la Parole, et la Parole était avec Dieu");
  await box.fill("genesis 1 2");
  await expect(found).toContainText("La terre était informe et vide: il y avait des ténèbres à la surface de l'abîme");
});
