// The product glyph, the loading screen and the brand context of the gate screens.
import { createContext, useContext, useEffect, type ReactNode } from 'react';
import { BetaBadge } from './feedback';

export interface AppBrand {
  mark: string;
  color?: string;
}

const BrandContext = createContext<AppBrand>({ mark: 'quilex' });

export function AppContext({ app, children }: { app: AppBrand; children: ReactNode }) {
  useEffect(() => {
    if (!app.color) return;
    document.documentElement.dataset['app'] = app.color;
    return () => {
      delete document.documentElement.dataset['app'];
    };
  }, [app.color]);
  return <BrandContext.Provider value={app}>{children}</BrandContext.Provider>;
}

export function useBrand(): AppBrand {
  return useContext(BrandContext);
}

// A speech bubble whose tail becomes a scrolling line: vector art, so no image request.
export function BrandMark({
  size = 28,
  variant = 'color',
}: {
  mark?: string;
  size?: number;
  variant?: 'color' | 'mono';
}) {
  const mono = variant === 'mono';
  return (
    <svg className="vk-brandmark" width={size} height={size} viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id="vk-mark-grad" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor={mono ? 'currentColor' : '#0b3d91'} />
          <stop offset="1" stopColor={mono ? 'currentColor' : '#145baf'} />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="44" height="44" rx="12" fill="url(#vk-mark-grad)" />
      <rect x="11" y="14" width="26" height="4" rx="2" fill="#ffffff" opacity="0.95" />
      <rect x="11" y="22" width="20" height="4" rx="2" fill={mono ? '#ffffff' : '#00c2ff'} />
      <rect x="11" y="30" width="14" height="4" rx="2" fill="#ffffff" opacity="0.6" />
      <circle cx="35" cy="32" r="4" fill={mono ? '#ffffff' : '#00c2ff'} />
    </svg>
  );
}

export function Splash({ name, by, version, beta }: { name: string; by: string; version?: string; beta: string }) {
  const brand = useBrand();
  return (
    <div className="vk-splash" role="status" aria-live="polite">
      <BrandMark mark={brand.mark} size={72} />
      <p className="vk-splash-name">
        {name} <BetaBadge text={beta} />
      </p>
      <p className="vk-splash-by">{by}</p>
      {version && <p className="vk-splash-version">v{version}</p>}
    </div>
  );
}
