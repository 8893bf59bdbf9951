import { MAX_RESERVE } from "../gen/bindings";

// The numbers of CPUs the Settings view offers to keep for the person, up to the most the
// application keeps.
export const RESERVE_CHOICES = [0, 1, 2, 4, 6, MAX_RESERVE] as const;

/** Only values the application can keep and that leave at least one CPU for the work. */
export function reserveChoices(maxReserve: number, cores: number): number[] {
  return RESERVE_CHOICES.filter((n) => n <= maxReserve && n < cores);
}
