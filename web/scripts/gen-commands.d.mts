export const DEFAULT_TABLE: string;
export const DEFAULT_OUTPUT: string;
export function generate(table: unknown): string;
export function writeIfChanged(path: string, text: string): boolean;
export function generateFile(tablePath?: string, outputPath?: string): boolean;
