export interface Entry {
  name: string;
  test(file: string): boolean;
}
export function expectedEntries(publicFiles: string[]): Entry[];
export function checkEntries(files: string[], expected: Entry[]): string[];
export function firstLoad(html: string): { scripts: string[]; styles: string[] };
