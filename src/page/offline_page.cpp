#include "page/offline_page.h"

namespace zq::page {

// Nothing here may come from outside the program: the screen may have no network at all.
// The script probes the player page with a no-cors fetch, where any answer (even an opaque
// one) proves the service is reachable again; the wait grows with the failures of the episode.
// A probe that has not settled within its wait (at most 10 s) is given up as a network failure:
// a server that takes the connection and never answers would otherwise hold the only probe for
// good, and the page would never come back.
const std::string_view offline_page_template = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZandrelQuove</title>
<style>
:root { color-scheme: dark; }
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; overflow: hidden; }
body {
  display: grid;
  grid-template-rows: auto 1fr auto;
  min-height: 100vh;
  background: #141414;
  color: #fafaf9;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  position: relative;
}
.arc {
  position: fixed;
  top: -40vmin;
  right: -40vmin;
  width: 80vmin;
  height: 80vmin;
  opacity: 0.5;
  pointer-events: none;
}
header {
  padding: 4vh 6vw 3vh;
  border-bottom: 1px solid rgba(250, 250, 249, 0.08);
}
header svg { display: block; width: clamp(180px, 28vw, 360px); height: auto; }
main {
  display: flex;
  flex-direction: column;
  justify-content: center;
  align-items: center;
  text-align: center;
  padding: 0 8vw;
}
.status {
  display: inline-flex;
  align-items: center;
  gap: 0.7em;
  margin: 0 0 1.6em;
  color: #ff5d34;
  font-weight: 700;
  font-size: clamp(13px, 1.3vw, 20px);
  letter-spacing: 0.18em;
  text-transform: uppercase;
}
.dot {
  width: 0.7em;
  height: 0.7em;
  border-radius: 50%;
  background: #ff5d34;
  animation: fade 1.8s ease-in-out infinite;
}
@keyframes fade { 0%, 100% { opacity: 1; } 50% { opacity: 0.25; } }
@media (prefers-reduced-motion: reduce) { .dot { animation: none; } }
h1 {
  margin: 0 0 0.8em;
  max-width: 22em;
  font-size: clamp(26px, 3.6vw, 60px);
  line-height: 1.15;
  font-weight: 700;
}
main p {
  margin: 0;
  max-width: 36em;
  font-size: clamp(16px, 1.6vw, 26px);
  line-height: 1.5;
  color: rgba(250, 250, 249, 0.68);
}
footer {
  padding: 2.5vh 6vw 3.5vh;
  border-top: 1px solid rgba(250, 250, 249, 0.08);
  text-align: center;
  font-size: clamp(12px, 1.1vw, 17px);
  color: rgba(250, 250, 249, 0.55);
}
</style>
</head>
<body>
<svg class="arc" viewBox="0 0 100 100" aria-hidden="true" focusable="false">
<defs>
<linearGradient id="arc-stroke" x1="0" y1="1" x2="1" y2="0">
<stop offset="0" stop-color="#e04724"/>
<stop offset="1" stop-color="#ff5d34"/>
</linearGradient>
</defs>
<path d="M 6 50 A 44 44 0 0 0 50 94" fill="none" stroke="url(#arc-stroke)" stroke-width="3" stroke-linecap="round"/>
</svg>
<header>
<svg role="img" aria-label="ZandrelQuove" viewBox="0 0 360 64" xmlns="http://www.w3.org/2000/svg">
<rect x="2" y="2" width="60" height="60" rx="16" fill="#ff5d34"/>
<path d="M18 20 H46 L20 44 H46" fill="none" stroke="#141414" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>
<circle cx="46" cy="44" r="4" fill="#141414"/>
<text x="78" y="43" fill="#fafaf9" font-family="system-ui, sans-serif" font-size="30" font-weight="700" letter-spacing="0.5">ZandrelQuove</text>
</svg>
</header>
<main>
<p class="status"><span class="dot"></span>__LABEL__</p>
<h1>This screen can&rsquo;t reach its content right now</h1>
<p>The player keeps trying by itself, and your content comes back as soon as __UNTIL__. There is nothing you need to do.</p>
</main>
<footer>__FOOTER__</footer>
<script>
(function () {
  var target = __TARGET__;
  var failures = __FAILURES__;
  var wait = Math.min(60000, 10000 * Math.pow(2, Math.max(0, failures - 3)));
  var limit = Math.min(wait, 10000);
  function probe() {
    var abort = new AbortController();
    var settled = false;
    function settle() {
      if (settled) return false;
      settled = true;
      window.clearTimeout(expiry);
      return true;
    }
    function failed() {
      if (settle()) window.setTimeout(probe, wait);
    }
    var expiry = window.setTimeout(function () { failed(); abort.abort(); }, limit);
    fetch(target, { mode: "no-cors", cache: "no-store", signal: abort.signal }).then(
      function () { if (settle()) window.location.replace(target); },
      failed);
  }
  window.setTimeout(probe, wait);
})();
</script>
</body>
</html>
)html";

}  // namespace zq::page
