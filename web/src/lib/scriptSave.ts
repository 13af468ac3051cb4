// The editor's save chain: one save at a time, in the order asked, over a working copy that may
// change while a save is under way, with conflict detection against the file's version. Pure: the
// commands come in as functions.
import { conflictCopyTitle } from './scripts';

export interface WorkingCopy {
  id: number;
  title: string;
  body: string;
  recognitionLang: 'es' | 'en' | null;
  version: string;
}

export interface SaverDeps {
  update: (id: number, title: string, body: string, base: string | null) => Promise<{ version: string; updatedAt: number }>;
  create: (title: string, body: string) => Promise<number>;
  // Told after every stored save, to refresh the lists.
  saved: () => void;
  status: (s: 'saving' | 'saved') => void;
  conflict: () => void;
  error: (reason: unknown) => void;
  // The "(my version)" suffix of the copy that keeps the user's text.
  copySuffix: string;
}

export const CHANGED_OUTSIDE = 'changed_outside';

export class ScriptSaver {
  copy: WorkingCopy | null = null;
  // Local edits not yet stored.
  dirty = false;
  // A conflict waits for the user's choice.
  conflict = false;
  // The editor is being closed.
  leaving = false;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(private readonly deps: SaverDeps) {}

  load(copy: WorkingCopy): void {
    this.copy = { ...copy };
    this.dirty = false;
    this.conflict = false;
  }

  edit(patch: Partial<Pick<WorkingCopy, 'title' | 'body'>>): void {
    if (!this.copy) return;
    this.copy = { ...this.copy, ...patch };
    this.dirty = true;
  }

  // Queues a save behind the ones already asked for; resolves to whether it succeeded.
  save(force = false): Promise<boolean> {
    const run = this.chain.then(() => this.saveNow(force));
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async saveNow(force: boolean): Promise<boolean> {
    const copy = this.copy;
    if (!copy) return true;
    if (!force && this.conflict) return false;
    if (!force && !this.dirty) return true;
    this.dirty = false;
    const { id, title, body } = copy;
    try {
      const r = await this.deps.update(id, title, body, force ? null : copy.version);
      if (this.copy && this.copy.id === id) this.copy = { ...this.copy, version: r.version };
      this.conflict = false;
      this.deps.status(this.dirty ? 'saving' : 'saved');
      this.deps.saved();
      return true;
    } catch (e) {
      this.dirty = true;
      if (e === CHANGED_OUTSIDE) {
        if (this.leaving) return this.keepAsCopy();
        this.conflict = true;
        this.deps.conflict();
      } else {
        this.deps.error(e);
      }
      return false;
    }
  }

  // Closing the editor: a waiting conflict with unsaved edits keeps the user's text as a new
  // script; otherwise one last normal save.
  close(): Promise<boolean> {
    this.leaving = true;
    const run = this.chain.then(() => (this.conflict && this.dirty ? this.keepAsCopy() : this.saveNow(false)));
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async keepAsCopy(): Promise<boolean> {
    const copy = this.copy;
    if (!copy) return true;
    try {
      await this.deps.create(conflictCopyTitle(copy.title, this.deps.copySuffix), copy.body);
      this.dirty = false;
      this.conflict = false;
      this.deps.saved();
    } catch {
      // Failure ignored: the file keeps its own text, and the editor is closing.
    }
    return true;
  }

  // Lets later work run after every save asked so far.
  settled(): Promise<void> {
    return this.chain.then(() => undefined);
  }
}
