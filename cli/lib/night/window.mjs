// The overnight window: "HH:MM" start and end in local time; a window whose end is not after
// its start runs over midnight.
const minutes = (text) => {
    const [h, m] = text.split(':').map(Number);
    return h * 60 + m;
};

export function insideWindow(window, now) {
    const at = now.getHours() * 60 + now.getMinutes();
    const start = minutes(window.start);
    const end = minutes(window.end);
    if (start === end) return true;
    return start < end ? at >= start && at < end : at >= start || at < end;
}
