// The form's frequency field: typed text to MHz with three decimals, and the
// form's own band table (it differs from the ADIF band table on purpose).

/**
 * Normalises a typed frequency: blanks trimmed, first comma as decimal point.
 * A value of 100 or more typed without a point is read as kHz. Text that does
 * not start with a positive number comes back exactly as it was given.
 */
export function normaliseFrequency(text: string): string {
  const cleaned = text.trim().replace(',', '.');
  if (cleaned === '') {
    return '';
  }
  const value = Number.parseFloat(cleaned);
  if (!Number.isFinite(value) || value <= 0) {
    return text;
  }
  const mhz = value >= 100 && !cleaned.includes('.') ? value / 1000 : value;
  return mhz.toFixed(3);
}

export const FORM_BANDS: ReadonlyArray<{ band: string; from: number; to: number }> = [
  { band: '160m', from: 1.8, to: 2 },
  { band: '80m', from: 3.5, to: 4 },
  { band: '60m', from: 5.3, to: 5.37 },
  { band: '40m', from: 7, to: 7.3 },
  { band: '30m', from: 10.1, to: 10.15 },
  { band: '20m', from: 14, to: 14.35 },
  { band: '17m', from: 18.068, to: 18.168 },
  { band: '15m', from: 21, to: 21.45 },
  { band: '12m', from: 24.89, to: 24.99 },
  { band: '10m', from: 28, to: 29.7 },
  { band: '6m', from: 50, to: 54 },
  { band: '4m', from: 70, to: 70.5 },
  { band: '2m', from: 144, to: 148 },
  { band: '70cm', from: 420, to: 450 },
  { band: '23cm', from: 1240, to: 1300 },
];

/** The band of a frequency in MHz (both limits included), or '' when none holds it. */
export function bandFromFrequency(mhz: string | number): string {
  const value = typeof mhz === 'number' ? mhz : Number.parseFloat(mhz);
  if (!Number.isFinite(value)) {
    return '';
  }
  return FORM_BANDS.find((row) => value >= row.from && value <= row.to)?.band ?? '';
}
