#pragma once
// The station's page (src/web/page.html, its CSS and script inline), built
// into the program: a factory network is often offline, so the page fetches
// nothing from elsewhere. Every "KORVAT_NONCE" in it is the place of the
// response's script nonce.

// The page's text, NUL-terminated.
const char* WebPage();
