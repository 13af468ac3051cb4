// The about window: product, version, the links into the main window and the update check with
// its status. The links send the main window to the page and close this window.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { ListenerScope } from '../../bridge/events';
import { appVersion, DRAG_REGION_ATTR, nativeWindow } from '../../bridge/native';
import { ABOUT_LINKS, aboutCheckDisabled, aboutCheckRequested, aboutStatusLine } from '../../lib/about';
import { NS_APP } from '../../lib/catalog';
import type { UpdateStatus } from '../../lib/types';
import { BetaBadge, BrandMark, Button, IconButton, Spinner } from '../kit';
import './about.css';

export function AboutView() {
  const t = useTranslations(NS_APP);
  // null until the shell has answered; the window is shown once the view stands complete.
  const [version, setVersion] = useState<string | null>(null);
  const settled = version !== null;
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [asked, setAsked] = useState(false);
  const heard = useRef(false);

  const startCheck = useCallback(() => {
    setAsked(true);
    api.updateCheck().catch(() => undefined);
  }, []);

  useEffect(() => {
    const scope = new ListenerScope();
    scope.add('update-status', (s) => {
      heard.current = true;
      setStatus(s);
    });
    scope.add('about-check', () => startCheck());
    appVersion().then(setVersion, () => setVersion(''));
    // An event that arrived first is newer than this answer.
    api.updateStatus().then(
      (s) => {
        if (!heard.current) setStatus(s);
      },
      () => undefined,
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') void nativeWindow.close().catch(() => undefined);
    };
    window.addEventListener('keydown', onKey);
    if (aboutCheckRequested(window.location.search)) startCheck();
    return () => {
      scope.dispose();
      window.removeEventListener('keydown', onKey);
    };
  }, [startCheck]);

  useEffect(() => {
    if (settled) void nativeWindow.ready().catch(() => undefined);
  }, [settled]);

  const follow = (route: string) => {
    api.aboutRoute(route).then(
      () => void nativeWindow.close().catch(() => undefined),
      () => undefined,
    );
  };

  const line = aboutStatusLine(status, asked);
  return (
    <div className="qx-about">
      <div className="qx-about-drag" {...{ [DRAG_REGION_ATTR]: '' }} />
      <IconButton
        className="qx-about-close"
        icon="x"
        label={t('frame.close')}
        onClick={() => void nativeWindow.close().catch(() => undefined)}
      />
      <BrandMark size={72} />
      <h1 className="qx-about-title">
        {t('title')} <BetaBadge text={t('beta')} title={t('about.beta')} />
      </h1>
      {version && <p className="qx-about-version">{t('about.versionOs', { version })}</p>}
      <p className="qx-about-description">{t('about.description')}</p>
      <nav className="qx-about-links">
        {ABOUT_LINKS.map((l) => (
          <button key={l.key} type="button" className="qx-about-link" onClick={() => follow(l.route)}>
            <span>{t(l.key)}</span>
            <span aria-hidden="true">›</span>
          </button>
        ))}
      </nav>
      <Button block icon="refresh-cw" disabled={aboutCheckDisabled(status)} onClick={startCheck}>
        {t('update.check')}
      </Button>
      <p className="qx-about-status" role="status" aria-live="polite">
        {line?.spinner && asked && <Spinner />}
        {line && (
          <span>
            {t(line.key, line.values)}
            {line.onClose ? ` ${t('update.onClose')}` : ''}
          </span>
        )}
      </p>
      <p className="qx-about-footer">{t('about.copyright')}</p>
    </div>
  );
}
