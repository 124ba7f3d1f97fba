// Runs `work` over `items` with at most `limit` calls in flight at once, in order of the items;
// `each` hears every result as it comes. A failure of one item is that item's alone.
export async function eachLimited<T, R>(
  items: readonly T[],
  limit: number,
  work: (item: T) => Promise<R>,
  each: (item: T, r: { ok: true; value: R } | { ok: false; error: unknown }) => void,
): Promise<void> {
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const item = items[next++];
      let r: { ok: true; value: R } | { ok: false; error: unknown };
      try {
        r = { ok: true, value: await work(item) };
      } catch (error) {
        r = { ok: false, error };
      }
      each(item, r);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, lane));
}
