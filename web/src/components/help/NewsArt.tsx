// The small picture of the practice news: a reading strip with the current and the next word.
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import { Icon } from '../kit';

export function NewsArt() {
  const t = useTranslations(NS_APP);
  return (
    <div className="qx-news-art" aria-hidden="true">
      <Icon name="play" size={14} />
      <span>{t('news.practice.art.read')}</span>
      <span className="is-current">{t('news.practice.art.current')}</span>
      <span>{t('news.practice.art.next')}</span>
      <span className="qx-news-offline">{t('news.practice.art.offline')}</span>
    </div>
  );
}
