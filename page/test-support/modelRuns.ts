// How long a model-based test runs: its own number of runs from a fixed seed,
// so that CI is repeatable; VARLUNE_MODEL_RUNS and VARLUNE_MODEL_SEED run it
// longer or from elsewhere.

/** fast-check's run count and seed for a model-based test. */
export function modelRuns(runs: number, seed = 20261217): { numRuns: number; seed: number } {
  return {
    numRuns: Number(process.env.VARLUNE_MODEL_RUNS ?? runs),
    seed: Number(process.env.VARLUNE_MODEL_SEED ?? seed),
  };
}
