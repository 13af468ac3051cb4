// The editor's save chain: one save at a time, in the order asked, over a working copy that may
// change while a save is under way, with conflict detection against the file's version. Pure: the
// commands come in as functions.
import { conflictCopyTitle } from './scripts';
import { utf8Length } from './text';

// The store refuses longer bodies; the editor refuses them before they cross the bridge.
export const SCRIPT_MAX_BYTES = 500_000;
export const SCRIPT_TOO_LARGE = 'script too large';
// A save without an answer by then counts as failed, so it cannot hold up the ones behind it.
export const SAVE_ANSWER_MS = 30_000;
export const SAVE_NO_ANSWER = 'no answer from the save';

// Whether the text's UTF-8 form exceeds the limit; reads at most the limit's worth of the text.
export function overScriptLimit(text: string): boolean {
  // Each UTF-16 unit takes one to three bytes (a pair four for two units).
  if (text.length > SCRIPT_MAX_BYTES) return true;
  if (text.length * 3 <= SCRIPT_MAX_BYTES) return false;
  return utf8Length(text, SCRIPT_MAX_BYTES) > SCRIPT_MAX_BYTES;
}

// The command's answer, or a failure once the bound passes without one.
function answered<T>(p: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(SAVE_NO_ANSWER), ms);
  });
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

export interface WorkingCopy {
  id: number;
  title: string;
  body: string;
  recognitionLang: 'es' | 'en' | null;
  version: string;
}

export interface SaverDeps {
  update: (
    id: number,
    title: string,
    body: string,
    base: string | null,
  ) => Promise<{ version: string; updatedAt: number }>;
  create: (title: string, body: string) => Promise<number>;
  // Told after every stored save, to refresh the lists.
  saved: () => void;
  status: (s: 'saving' | 'saved') => void;
  conflict: () => void;
  error: (reason: unknown) => void;
  // The "(my version)" suffix of the copy that keeps the user's text.
  copySuffix: string;
  // How long a save may go unanswered; SAVE_ANSWER_MS unless a test says otherwise.
  answerMs?: number;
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
    const { id, title, body } = copy;
    if (overScriptLimit(body)) {
      this.deps.error(SCRIPT_TOO_LARGE);
      return false;
    }
    this.dirty = false;
    let call: Promise<{ version: string }> | null = null;
    try {
      call = this.deps.update(id, title, body, force ? null : copy.version);
      const r = await this.answer(call);
      if (this.copy && this.copy.id === id) this.copy = { ...this.copy, version: r.version };
      this.conflict = false;
      this.deps.status(this.dirty ? 'saving' : 'saved');
      this.deps.saved();
      return true;
    } catch (e) {
      this.dirty = true;
      if (e === SAVE_NO_ANSWER && call) this.adoptLate(call, id, copy.version);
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

  private answer<T>(p: Promise<T>): Promise<T> {
    return answered(p, this.deps.answerMs ?? SAVE_ANSWER_MS);
  }

  // A save that answers after its bound did write the file: its version becomes the base of the
  // next save unless another save has moved the working copy on meanwhile.
  private adoptLate(call: Promise<{ version: string }>, id: number, before: string): void {
    call.then(
      (r) => {
        const c = this.copy;
        if (c && c.id === id && c.version === before) this.copy = { ...c, version: r.version };
      },
      () => undefined,
    );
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
      await this.answer(this.deps.create(conflictCopyTitle(copy.title, this.deps.copySuffix), copy.body));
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
