import {
  AppWindow,
  Boxes,
  Bot,
  Cpu,
  FileCode,
  FlaskConical,
  Hammer,
  Monitor,
  Moon,
  Server,
  Sparkles,
  Waves,
  Zap,
  type LucideIcon,
} from "lucide-react";
import type { kind_t, lane_t } from "../lib/channel";
import { Com_Unreachable } from "../lib/unreachable";

function kindIcon(kind: kind_t): LucideIcon {
  switch (kind) {
    case "agent":
      return Bot;
    case "test":
      return FlaskConical;
    case "build":
      return Hammer;
    case "server":
      return Server;
    case "cluster":
      return Boxes;
    case "script":
      return FileCode;
    case "app":
      return AppWindow;
    case "system":
      return Monitor;
    case "other":
      return Cpu;
    default:
      return Com_Unreachable(kind);
  }
}

function laneIcon(lane: lane_t): LucideIcon {
  switch (lane) {
    case "responsive":
      return Zap;
    case "flexible":
      return Waves;
    case "background":
      return Moon;
    case "untouched":
      return Sparkles;
    default:
      return Com_Unreachable(lane);
  }
}

type iconProps_t = { size?: number };

export function UI_KindIcon({
  kind,
  size = 16,
}: iconProps_t & { kind: kind_t }) {
  const Icon = kindIcon(kind);
  return <Icon size={size} aria-hidden />;
}

export function UI_LaneIcon({
  lane,
  size = 16,
}: iconProps_t & { lane: lane_t }) {
  const Icon = laneIcon(lane);
  return <Icon size={size} aria-hidden />;
}
