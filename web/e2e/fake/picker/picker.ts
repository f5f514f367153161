// A page for the scripture picker's browser tests only (never part of the
// built pages): two pickers side by side, each with its own translation
// (query "a" and "b"; "none" for no translation) and value (query "va" and
// "vb"), a readout of each value and a selection that changes each one's
// translation.
import { createElement as h, StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/console/console.css";
import { ScripturePicker } from "../../../src/console/service/ScripturePicker";

const query = new URLSearchParams(location.search);
const OPTIONS = ["kjv", "web", "none"];

function One({ id }: { id: "a" | "b" }) {
  const [value, setValue] = useState(query.get(`v${id}`) ?? "");
  const [translation, setTranslation] = useState(query.get(id) ?? "kjv");
  return h(
    "div",
    { className: "flex flex-col gap-2 p-3", "data-testid": `picker-${id}` },
    h(
      "select",
      {
        "data-testid": `translation-${id}`,
        value: translation,
        onChange: (e: { target: { value: string } }) => setTranslation(e.target.value),
      },
      OPTIONS.map((o) => h("option", { key: o, value: o }, o)),
    ),
    h(ScripturePicker, {
      value,
      translation: translation === "none" ? null : translation,
      onChange: setValue,
    }),
    h("output", { "data-testid": `value-${id}` }, value),
  );
}

createRoot(document.getElementById("root")!).render(
  h(StrictMode, null, h("div", { className: "flex flex-col gap-6" }, h(One, { id: "a" }), h(One, { id: "b" }))),
);
