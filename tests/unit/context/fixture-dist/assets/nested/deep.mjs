export function beat() { return 1; }
