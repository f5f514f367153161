import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names; of two utility classes for the same property the later
// one wins, so a caller's class can override a component's default.
export function cn(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
