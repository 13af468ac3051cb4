// The three documents of the help menu: the user guide, what's new in this version and the
// licences of other parties' software and models.
import { useEffect, useMemo, useState } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { packages, sqlcipher } from 'virtual:licenses';
import { api } from '../../bridge/commands';
import { appVersion } from '../../bridge/native';
import { NS_APP } from '../../lib/catalog';
import { catalogOf } from '../../lib/models';
import { licenseMatches, modelCredits } from '../../lib/onboarding';
import type { HelpDialog } from '../../state/useFrame';
import { releaseNotesLines } from '../account/releaseNotes';
import { Button, Dialog, SearchField } from '../kit';
import { NEWS, RELEASE_NOTES } from './data';
import { NewsArt } from './NewsArt';
import './help.css';

const GUIDE_SECTIONS = ['start', 'modes', 'shortcuts', 'calibration', 'protection', 'data', 'tray'] as const;

export interface HelpDialogsProps {
  open: HelpDialog | null;
  practiceAvailable: boolean;
  onClose: () => void;
  onPractice: () => void;
}

export function HelpDialogs({ open, practiceAvailable, onClose, onPractice }: HelpDialogsProps) {
  return (
    <>
      <GuideDialog open={open === 'guide'} onClose={onClose} />
      <WhatsNewDialog
        open={open === 'whatsNew'}
        practiceAvailable={practiceAvailable}
        onClose={onClose}
        onPractice={onPractice}
      />
      <LicensesDialog open={open === 'licenses'} onClose={onClose} />
    </>
  );
}

function CloseButton({ onClose }: { onClose: () => void }) {
  const t = useTranslations(NS_APP);
  return (
    <Button variant="primary" onClick={onClose}>
      {t('help.close')}
    </Button>
  );
}

// A box that scrolls its text takes the focus, so the keyboard can scroll it too: WebKit scrolls
// only a focused box with the arrow and page keys.
const scrollable = (label: string) => ({ tabIndex: 0, role: 'region', 'aria-label': label }) as const;

function GuideDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useTranslations(NS_APP);
  return (
    <Dialog open={open} title={t('guide.title')} onClose={onClose} actions={<CloseButton onClose={onClose} />}>
      <div className="qx-help-doc" {...scrollable(t('guide.title'))}>
        <p className="qx-help-intro">{t('guide.intro')}</p>
        {GUIDE_SECTIONS.map((s) => (
          <section key={s} className="qx-help-section">
            <h3>{t(`guide.${s}.title`)}</h3>
            <p>{t(`guide.${s}.body`)}</p>
          </section>
        ))}
      </div>
    </Dialog>
  );
}

function WhatsNewDialog({
  open,
  practiceAvailable,
  onClose,
  onPractice,
}: {
  open: boolean;
  practiceAvailable: boolean;
  onClose: () => void;
  onPractice: () => void;
}) {
  const t = useTranslations(NS_APP);
  const locale = useLocale();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [open]);
  const notes = version !== null ? RELEASE_NOTES[version] : undefined;
  const lines = notes !== undefined ? releaseNotesLines(notes, locale) : [];
  const news = version !== null ? NEWS.filter((n) => n.since === version) : [];
  return (
    <Dialog
      open={open}
      title={t('whatsNew.title', { version: version ?? '' })}
      onClose={onClose}
      actions={<CloseButton onClose={onClose} />}
    >
      {version !== null && (
        <div className="qx-help-doc" {...scrollable(t('whatsNew.title', { version }))}>
          {news.map((n) => (
            <section key={n.id} className="qx-help-news" data-news={n.key}>
              <NewsArt />
              <h3>{t(`news.${n.key}.title`)}</h3>
              <p>{t(`news.${n.key}.body`)}</p>
              {n.action === 'practice' && practiceAvailable && (
                <Button variant="primary" icon="play" onClick={onPractice}>
                  {t(`news.${n.key}.tryLong`)}
                </Button>
              )}
            </section>
          ))}
          {notes === undefined ? (
            <p className="qx-help-intro">{t('whatsNew.none', { version })}</p>
          ) : (
            <div className="qx-help-notes">
              {lines.map((l, i) =>
                l.kind === 'heading' ? (
                  <strong key={i}>{l.text}</strong>
                ) : (
                  <span key={i}>{l.kind === 'item' ? `• ${l.text}` : l.text}</span>
                ),
              )}
            </div>
          )}
        </div>
      )}
    </Dialog>
  );
}

function LicensesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useTranslations(NS_APP);
  const [credits, setCredits] = useState<string[]>([]);
  const [query, setQuery] = useState('');
  useEffect(() => {
    if (!open) return;
    let live = true;
    setQuery('');
    api.modelList().then(
      (m) => live && setCredits(modelCredits(catalogOf(m) ?? [])),
      () => live && setCredits([]),
    );
    return () => {
      live = false;
    };
  }, [open]);
  const shown = useMemo(() => packages.filter((p) => licenseMatches(p, query)), [query]);
  return (
    <Dialog open={open} title={t('licenses.title')} onClose={onClose} actions={<CloseButton onClose={onClose} />}>
      <div className="qx-help-doc" {...scrollable(t('licenses.title'))}>
        <p className="qx-help-intro">{t('licenses.intro')}</p>
        {credits.length > 0 && (
          <section className="qx-help-section" data-section="models">
            <h3>{t('licenses.models')}</h3>
            <ul className="qx-help-credits">
              {credits.map((c) => (
                <li key={c}>{c}</li>
              ))}
            </ul>
          </section>
        )}
        <section className="qx-help-section" data-section="sqlcipher">
          <h3>{t('licenses.sqlcipher')}</h3>
          <pre className="qx-help-pre" {...scrollable(t('licenses.sqlcipher'))}>
            {sqlcipher}
          </pre>
        </section>
        <section className="qx-help-section" data-section="packages">
          <h3>{t('licenses.packages')}</h3>
          <SearchField
            aria-label={t('licenses.search')}
            placeholder={t('licenses.search')}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <p className="qx-help-count" aria-live="polite">
            {t('licenses.count', { count: shown.length })}
          </p>
          {shown.length === 0 ? (
            <p className="qx-help-intro">{t('licenses.empty')}</p>
          ) : (
            <ul className="qx-help-packages" {...scrollable(t('licenses.packages'))}>
              {shown.map((p) => (
                <li key={`${p.name}@${p.version}`}>
                  <strong>{p.name}</strong> {p.version} · {p.license}
                  {p.home !== '' && ` · ${p.home}`}
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </Dialog>
  );
}
