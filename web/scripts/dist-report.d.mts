export interface Entry {
  name: string;
  test(file: string): boolean;
  // Entries of one group are all present or all absent.
  group?: string;
}
export function expectedEntries(publicFiles: string[]): Entry[];
export function checkEntries(files: string[], expected: Entry[]): string[];
export function firstLoad(html: string): { scripts: string[]; styles: string[] };
export function checkPage(name: string, html: string): string[];
