// Generations that keep late answers from overwriting newer state: the config
// generation (an OC switch or an applied pet-config-changed) and the commit
// generation (every commit and every discard of a quick-settings gesture).

export class Generations {
  config = 0;
  commit = 0;

  /** Starts a commit; the returned check tells whether its answer may still apply. */
  beginCommit(ocId: string): (currentOcId: string, answerOcId: string) => boolean {
    const mine = ++this.commit;
    return (currentOcId, answerOcId) => this.commit === mine && currentOcId === answerOcId && answerOcId === ocId;
  }

  /** Whether a failed commit may still show its error (nothing newer happened). */
  isCurrentCommit(generation: number): boolean {
    return this.commit === generation;
  }

  discard(): void {
    this.commit++;
  }

  /**
   * Starts a read of the configuration; the check tells whether it may apply:
   * neither a configuration applied nor a commit begun since (the read may have
   * been answered before that commit was stored).
   */
  beginRead(): () => boolean {
    const seen = this.config;
    const commits = this.commit;
    return () => this.config === seen && this.commit === commits;
  }
}
