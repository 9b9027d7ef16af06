// Held writes that wait on counsel, read for the current session and read again every minute
// while any still waits.

export const COUNSEL_REFRESH_MS = 60000;
export const OUTCOME_WORDS = {
  approved: 'Approved',
  approved_with_conditions: 'Approved with conditions',
  more_information_required: 'More information needed',
  not_approved: 'Not approved',
  outside_scope: 'Outside the engagement',
};

export function counselWaitRows(waits) {
  const list = Array.isArray(waits) ? waits : [];
  const row = (wait) => {
    const answered = wait.status === 'answered';
    return {
      id: wait.droviking_id,
      answered,
      label: `${answered ? 'Counsel answered: ' : 'Waiting on counsel: '}${wait.path || 'held write'}`,
      detail: answered ? (OUTCOME_WORDS[wait.outcome] ?? 'Answered') : wait.degraded ? 'Sent by message' : 'Packet sent',
    };
  };
  return [...list.filter((w) => w.status === 'answered'), ...list.filter((w) => w.status !== 'answered')].map(row);
}

export async function readCounselWaits(request, sessionId) {
  try {
    const answer = await request('/api/terminal/counsel-waits', sessionId ? { query: { sessionId } } : {});
    return Array.isArray(answer?.waits) ? answer.waits : [];
  } catch {
    return [];
  }
}

export const anyWaiting = (waits) => waits.some((w) => w.status === 'waiting');
