export const DIM: number;
export const JSON_NAME: string;
export const BIN_NAME: string;
export const BOOK_NAMES: string[];
export type Ref = [number, number, number];
export interface Verse {
  ref: Ref;
  text: string;
}
export interface BuiltIndex {
  json: string;
  bin: Buffer;
}
export interface Names {
  json: string;
  bin: string;
}
export function labelOf(ref: Ref): string;
export function versesOf(translation: unknown): Verse[];
export function buildIndex(
  verses: Verse[],
  embedBatch: (texts: string[]) => Promise<ArrayLike<number>[]> | ArrayLike<number>[],
  opts?: { batch?: number; onProgress?: (done: number, total: number) => void },
): Promise<BuiltIndex>;
export function checkIndex(jsonText: string, bin: Buffer, opts?: { count?: number }): string[];
export function writeIndex(dir: string, index: BuiltIndex, names?: Names): void;
export function readIndex(dir: string, names?: Names): BuiltIndex;
