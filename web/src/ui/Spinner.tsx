import { UI_Texts } from "../lib/texts";

const SPOKES = 12;

// Each spoke starts its one-second fade a twelfth later than the one before, and all start in
// the past, so the spokes fade one after the other from the first frame.
export function UI_Spinner({ size = 16 }: { size?: number }) {
  return (
    <span
      className="spinner"
      role="progressbar"
      aria-label={UI_Texts.common.working}
      style={{ width: size, height: size }}
    >
      {Array.from({ length: SPOKES }, (_, i) => (
        <span
          key={i}
          className="spinner-spoke"
          style={{
            transform: `rotate(${(360 / SPOKES) * i}deg)`,
            animationDelay: `${(i - SPOKES) / SPOKES}s`,
          }}
        />
      ))}
    </span>
  );
}
