// The page's one spring, written as a CSS linear() easing so the style sheet can move things
// with it: the sampled position of a mass on a damped spring released from 0 towards 1.

export type spring_t = { stiffness: number; damping: number; mass: number };

export const UI_Spring: spring_t = { stiffness: 420, damping: 34, mass: 0.9 };

const SETTLED = 0.001; // distance from the target at which the motion counts as over
const SAMPLES = 40;

// Position at time t (seconds) of the spring moving from 0 to 1, starting at rest.
export function UI_SpringAt(spring: spring_t, t: number): number {
  const w0 = Math.sqrt(spring.stiffness / spring.mass);
  const zeta = spring.damping / (2 * Math.sqrt(spring.stiffness * spring.mass));
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    const decay = Math.exp(-zeta * w0 * t);
    return (
      1 - decay * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t))
    );
  }
  return 1 - Math.exp(-w0 * t) * (1 + w0 * t);
}

// The time after which the spring stays within SETTLED of its target, to the next millisecond.
export function UI_SpringDuration(spring: spring_t): number {
  const step = 0.001;
  let lastOut = 0;
  for (let t = 0; t < 5; t += step) {
    if (Math.abs(1 - UI_SpringAt(spring, t)) > SETTLED) lastOut = t;
  }
  return Math.ceil((lastOut + step) * 1000);
}

export function UI_SpringEasing(spring: spring_t): string {
  const seconds = UI_SpringDuration(spring) / 1000;
  const stops: string[] = [];
  for (let i = 0; i <= SAMPLES; i++) {
    const at = i === SAMPLES ? 1 : UI_SpringAt(spring, (seconds * i) / SAMPLES);
    stops.push(String(Number(at.toFixed(4))));
  }
  return `linear(${stops.join(", ")})`;
}
