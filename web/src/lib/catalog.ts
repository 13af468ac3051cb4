// Merging of the message catalogs. Pure.

export interface MessageTree {
  [key: string]: string | MessageTree;
}

function isTree(v: unknown): v is MessageTree {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// The overlay's members replace the base's, except that two objects are merged the same way.
export function mergeTree(base: MessageTree, overlay: MessageTree): MessageTree {
  const out: MessageTree = { ...base };
  for (const [k, v] of Object.entries(overlay)) {
    const b = out[k];
    out[k] = isTree(b) && isTree(v) ? mergeTree(b, v) : v;
  }
  return out;
}

export function replaceNames(tree: MessageTree, names: { appName: string; appTitle: string }): MessageTree {
  const out: MessageTree = {};
  for (const [k, v] of Object.entries(tree)) {
    out[k] = isTree(v)
      ? replaceNames(v, names)
      : v.replaceAll('{appName}', names.appName).replaceAll('{appTitle}', names.appTitle);
  }
  return out;
}

export const APP_NAMES = { appName: 'Quilex', appTitle: 'Velmora Quilex' } as const;

export const NS_APP = 'quilex/app';
export const NS_COMMON = 'velmora/common';

export interface MessageSet extends MessageTree {
  [NS_APP]: MessageTree;
  [NS_COMMON]: MessageTree;
}

export function buildMessageSet(
  locale: string,
  common: { es: MessageTree; overlay: MessageTree | null },
  app: { es: MessageTree; overlay: MessageTree | null },
): MessageSet {
  const appTree = locale !== 'es' && app.overlay ? mergeTree(app.es, app.overlay) : app.es;
  let commonTree = locale !== 'es' && common.overlay ? mergeTree(common.es, common.overlay) : common.es;
  const appCommon = appTree['common'];
  if (isTree(appCommon)) commonTree = mergeTree(commonTree, appCommon);
  return { [NS_APP]: appTree, [NS_COMMON]: replaceNames(commonTree, APP_NAMES) };
}

// Every dotted key of a tree, sorted.
export function flattenKeys(tree: MessageTree, prefix = ''): string[] {
  const keys: string[] = [];
  for (const [k, v] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (isTree(v)) keys.push(...flattenKeys(v, path));
    else keys.push(path);
  }
  return keys.sort();
}

export function lookup(tree: MessageTree, key: string): string | undefined {
  let node: string | MessageTree | undefined = tree;
  for (const part of key.split('.')) {
    if (!isTree(node)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}
