// Icons of the icon set by their kebab-case names; only the ones the page uses are bundled.
import {
  ArrowLeft,
  Bell,
  BookOpen,
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  CircleAlert,
  CircleCheck,
  CircleHelp,
  Compass,
  Copy,
  Cpu,
  Download,
  Eye,
  EyeOff,
  FileText,
  Folder,
  FolderOpen,
  Gauge,
  Globe,
  HardDrive,
  History,
  House,
  Info,
  Keyboard,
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
  Pencil,
  Play,
  Plus,
  RotateCcw,
  Search,
  Settings,
  ShieldAlert,
  ShieldCheck,
<<<<<<< HEAD
  Sparkles,
=======
  SlidersHorizontal,
>>>>>>> issue-19
  Square,
  Sun,
  Trash2,
  TriangleAlert,
  User,
  UserRound,
  Users,
  X,
  type LucideIcon,
} from 'lucide-react';

const ICONS = {
  'arrow-left': ArrowLeft,
  bell: Bell,
  'book-open': BookOpen,
  check: Check,
  'chevron-down': ChevronDown,
  'chevron-left': ChevronLeft,
  'chevron-right': ChevronRight,
  'circle-alert': CircleAlert,
  'circle-check': CircleCheck,
  'circle-help': CircleHelp,
  compass: Compass,
  copy: Copy,
  cpu: Cpu,
  download: Download,
  eye: Eye,
  'eye-off': EyeOff,
  'file-text': FileText,
  folder: Folder,
  'folder-open': FolderOpen,
  gauge: Gauge,
  globe: Globe,
  'hard-drive': HardDrive,
  history: History,
  house: House,
  info: Info,
  keyboard: Keyboard,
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
  pencil: Pencil,
  play: Play,
  plus: Plus,
  'rotate-ccw': RotateCcw,
  search: Search,
  settings: Settings,
  'shield-alert': ShieldAlert,
  'shield-check': ShieldCheck,
<<<<<<< HEAD
  sparkles: Sparkles,
=======
  'sliders-horizontal': SlidersHorizontal,
>>>>>>> issue-19
  square: Square,
  sun: Sun,
  'trash-2': Trash2,
  'triangle-alert': TriangleAlert,
  user: User,
  'user-round': UserRound,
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
