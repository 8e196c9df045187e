// How the page tests and the page benchmark start Chromium.
export function chromium_options() {
  // Playwright gives every launch a new empty --user-data-dir of its own.
  return {
    executablePath: process.env.KOLVANE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  };
}
