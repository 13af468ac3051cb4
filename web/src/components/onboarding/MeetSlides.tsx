// The five introduction slides, shared by the introduction before sign-in and the welcome.
import { useState } from 'react';
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import { ILLUSTRATIONS } from '../illustrations';
import { Button, Switch, cx } from '../kit';
import { PROTECTION_AVAILABLE } from '../settings/GeneralSections';
import { Art, Chips, Slide } from './SlideDeck';

export type MeetId = 'hello' | 'how' | 'others' | 'prepare' | 'scripts';

// A simulated reading strip with the current line marked.
function Strip({ lines, current }: { lines: string[]; current: number }) {
  return (
    <div className="qx-sim-strip" aria-hidden="true">
      {lines.map((l, i) => (
        <span key={l} className={cx(i === current && 'is-current', i < current && 'is-read')}>
          {l}
        </span>
      ))}
    </div>
  );
}

export function MeetSlide({
  id,
  onStart,
  final,
}: {
  id: MeetId;
  onStart: () => void;
  final: { label: string; after?: string; onClick: () => void };
}) {
  const t = useTranslations(NS_APP);
  // Without screen-share protection the strip is always in what others see: the demonstration
  // shows it so and cannot be switched to a hidden strip.
  const [shown, setShown] = useState(!PROTECTION_AVAILABLE);
  const k = (key: string) => t(`welcome.${id}.${key}`);
  if (id === 'hello') {
    return (
      <Slide
        id={id}
        stage={
          <>
            <Art src={ILLUSTRATIONS.camera} alt={k('alt')} />
            <Strip lines={[k('l1'), k('l2'), k('l3'), k('l4')]} current={1} />
            <Chips items={[k('chipVoice'), k('chipShare')]} />
          </>
        }
      >
        <Button variant="primary" icon="arrow-right" onClick={onStart}>
          {k('start')}
        </Button>
      </Slide>
    );
  }
  if (id === 'how') {
    return (
      <Slide
        id={id}
        stage={
          <>
            <Art src={ILLUSTRATIONS.voice} alt="" />
            <Strip
              lines={[t('welcome.pres.l1'), t('welcome.pres.l2'), t('welcome.pres.l3'), t('welcome.pres.l4')]}
              current={2}
            />
            <Chips items={[k('chipSpeak'), k('chipPause'), k('chipOffline')]} />
          </>
        }
      >
        <p className="qx-slide-note">{k('note')}</p>
      </Slide>
    );
  }
  if (id === 'others') {
    const months = ['m1', 'm2', 'm3', 'm4', 'm5', 'm6'];
    return (
      <Slide
        id={id}
        stage={
          <div className={cx('qx-sim-share', shown && 'is-shown')} aria-hidden="true">
            <span className="qx-sim-share-bar">{k('meeting')}</span>
            <div className="qx-sim-slide">
              <span className="qx-overline">{t('welcome.pres.kicker')}</span>
              <strong>{t('welcome.pres.title')}</strong>
              <span className="qx-sim-figure">{t('welcome.pres.figure')}</span>
              <span className="qx-sim-chart">
                {months.map((m, i) => (
                  <span key={m} style={{ height: `${30 + i * 12}%` }} title={t(`welcome.pres.${m}`)} />
                ))}
              </span>
            </div>
            {shown && <Strip lines={[t('welcome.pres.l1'), t('welcome.pres.l2')]} current={0} />}
            <Chips items={[k('chipOthers'), shown ? k('chipShown') : k('chipHidden')]} />
          </div>
        }
      >
        <div className="qx-slide-demo">
          <Switch checked={shown} disabled={!PROTECTION_AVAILABLE} label={k('try')} onChange={setShown} />
          <span>
            <strong>{k('try')}</strong> · {shown ? k('on') : k('off')}
          </span>
        </div>
        <p className="qx-slide-note" aria-live="polite">
          {shown ? k('hintOn') : k('hintOff')}
        </p>
        {!PROTECTION_AVAILABLE && <p className="qx-slide-note">{t('protection.unavailable')}</p>}
      </Slide>
    );
  }
  if (id === 'prepare') {
    return (
      <Slide
        id={id}
        stage={
          <>
            <Art src={ILLUSTRATIONS.prepare} alt={k('alt')} />
            <div className="qx-sim-notes" aria-hidden="true">
              <strong>{k('script')}</strong>
              <span className="qx-overline">{k('notes')}</span>
              <span>{k('n1')}</span>
              <span>{k('n2')}</span>
              <span>{k('n3')}</span>
              <span className="qx-sim-fitted">
                {k('fitted')} {t('welcome.prepare.minutes', { count: 3 })}
              </span>
            </div>
          </>
        }
      >
        <Chips
          items={[
            t('welcome.prepare.tasks.ideas'),
            t('welcome.prepare.tasks.fit'),
            t('welcome.prepare.tasks.simplify'),
            t('welcome.prepare.tasks.translate'),
          ]}
        />
      </Slide>
    );
  }
  return (
    <Slide
      id={id}
      stage={
        <>
          <Art src={ILLUSTRATIONS.scripts} alt={k('alt')} />
          <div className="qx-sim-file" aria-hidden="true">
            <strong>{k('file')}</strong>
            <span>{k('fileHint')}</span>
          </div>
          <Chips items={[k('paste'), k('local')]} />
        </>
      }
    >
      <Button variant="primary" icon="arrow-right" onClick={final.onClick}>
        {final.label}
      </Button>
      {final.after && <p className="qx-slide-note">{final.after}</p>}
    </Slide>
  );
}
