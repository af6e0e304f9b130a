export const stage = document.getElementById("stage");
