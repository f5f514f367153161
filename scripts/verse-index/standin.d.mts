export function standinStems(text: string): string[];
export function standinEmbed(text: string): Float32Array;
