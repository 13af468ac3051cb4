// Icons of the icon set by their kebab-case names; only the ones the page uses are bundled.
import {
  ArrowLeft,
  Bell,
  Check,
  ChevronDown,
  CircleAlert,
  CircleCheck,
  CircleHelp,
  Compass,
  Copy,
  Download,
  Eye,
  EyeOff,
  FileText,
  Gauge,
  Globe,
  House,
  Info,
  Laptop,
  Lock,
  LogOut,
  MessageSquare,
  Mic,
  MicOff,
  Minus,
  Moon,
  PanelLeft,
  Pause,
  Play,
  Plus,
  RotateCcw,
  Search,
  Settings,
  ShieldAlert,
  ShieldCheck,
  Square,
  Sun,
  Trash2,
  TriangleAlert,
  User,
  Users,
  X,
  type LucideIcon,
} from 'lucide-react';

const ICONS = {
  'arrow-left': ArrowLeft,
  bell: Bell,
  check: Check,
  'chevron-down': ChevronDown,
  'circle-alert': CircleAlert,
  'circle-check': CircleCheck,
  'circle-help': CircleHelp,
  compass: Compass,
  copy: Copy,
  download: Download,
  eye: Eye,
  'eye-off': EyeOff,
  'file-text': FileText,
  gauge: Gauge,
  globe: Globe,
  house: House,
  info: Info,
  laptop: Laptop,
  lock: Lock,
  'log-out': LogOut,
  'message-square': MessageSquare,
  mic: Mic,
  'mic-off': MicOff,
  minus: Minus,
  moon: Moon,
  'panel-left': PanelLeft,
  pause: Pause,
  play: Play,
  plus: Plus,
  'rotate-ccw': RotateCcw,
  search: Search,
  settings: Settings,
  'shield-alert': ShieldAlert,
  'shield-check': ShieldCheck,
  square: Square,
  sun: Sun,
  'trash-2': Trash2,
  'triangle-alert': TriangleAlert,
  user: User,
  users: Users,
  x: X,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof ICONS;

export function Icon({ name, size = 16, className }: { name: IconName; size?: number; className?: string }) {
  const Glyph = ICONS[name];
  return (
    <Glyph
      size={size}
      strokeWidth={2}
      aria-hidden="true"
      focusable="false"
      className={className ? `vk-icon ${className}` : 'vk-icon'}
    />
  );
}
