import { describe, expect, it } from "vitest";
import { adjustTextScale, textScalePercent } from "./textScale";

describe("adjustTextScale", () => {
  it.each<[number | undefined, number, number]>([
    [undefined, 0.1, 1.1],
    [0, -0.1, 0.9],
    [1, 0.1, 1.1],
    [1.1, 0.1, 1.2],
    [0.7, -0.1, 0.6],
    [0.6, -0.1, 0.6],
    [2.1, 0.1, 2.2],
    [2.2, 0.1, 2.2],
    [1.2000000000000002, 0.1, 1.3],
    [0.30000000000000004, 0.1, 0.6],
    [5, -0.1, 2.2],
  ])("%s %s gives %s", (old, step, want) => {
    expect(adjustTextScale(old, step)).toBe(want);
  });
  it("counts ten steps up from 1 as exactly 2", () => {
    let v = 1;
    for (let i = 0; i < 10; i++) v = adjustTextScale(v, 0.1);
    expect(v).toBe(2);
  });
  it.each<[number | undefined, string]>([
    [1, "100%"],
    [1.1, "110%"],
    [0.6, "60%"],
    [undefined, "100%"],
  ])("%s reads %s", (scale, want) => expect(textScalePercent(scale)).toBe(want));
});
