// Keeps folder checks and the page's own file operations (trash, moves) apart.
// A check that ran while the page trashed or moved photos would find them gone
// from their folders and report them as missing, or bring back a listing taken
// before the operation over the page's newer one.

export function createFileOpGate() {
  let running = 0
  let check: Promise<void> | null = null

  return {
    /** True while a trash or move runs, its confirmation included. */
    get busy(): boolean {
      return running > 0
    },

    /**
     * Runs a trash or move. `beforeFiles` is awaited inside `run` once the user
     * has confirmed: it waits for a check that was already running to end.
     */
    async run<T>(run: (beforeFiles: () => Promise<void>) => Promise<T>): Promise<T> {
      running++
      try {
        return await run(async () => {
          while (check) await check
        })
      } finally {
        running--
      }
    },

    /** Runs a folder check unless a trash or move runs; false when it did not run. */
    async check(run: () => Promise<void>): Promise<boolean> {
      if (running > 0 || check) return false
      check = run().finally(() => (check = null))
      await check
      return true
    },
  }
}

export type FileOpGate = ReturnType<typeof createFileOpGate>
