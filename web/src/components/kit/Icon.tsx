// Icons of the icon set by their kebab-case names; only the ones the page uses are bundled.
import {
  Bell,
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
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
  History,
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
  Play,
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
  bell: Bell,
  check: Check,
  'chevron-down': ChevronDown,
  'chevron-left': ChevronLeft,
  'chevron-right': ChevronRight,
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
  history: History,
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
  play: Play,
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
