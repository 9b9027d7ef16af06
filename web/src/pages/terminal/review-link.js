// The full review of a gate pass, "/droviking?view=review&pass=…&pathways=all", is that pass's
// pathways table on the terminal page with every pathway's analysis open.
import { watch } from 'vue';
import { useRoute, useRouter } from 'vue-router';

export const REVIEW_QUERY = 'review';

export function reviewRoute(to) {
  const pass = to.query.view === 'review' && typeof to.query.pass === 'string' ? to.query.pass : '';
  return { path: '/orchestrators/terminal', query: pass ? { [REVIEW_QUERY]: pass } : {} };
}

export const reviewMissingText = (pass) =>
  `The review of pass ${pass} is not in this conversation. It opens from the gate verdict that escalated it.`;

// Opens the review a link asks for once, then drops the query so a reload does not reopen it.
// `open(item)` shows a gate item's pathways with every analysis open.
export function useReviewLink({ items, open, notice }) {
  const route = useRoute();
  const router = useRouter();
  watch(
    () => route.query[REVIEW_QUERY],
    (pass) => {
      if (typeof pass !== 'string' || pass === '') return;
      const item = items.value.findLast((entry) => entry.kind === 'gate' && entry.card.drovikingId === pass && entry.card.options);
      if (item) open(item);
      else notice(reviewMissingText(pass));
      router.replace({ query: {} });
    },
    { immediate: true },
  );
}
