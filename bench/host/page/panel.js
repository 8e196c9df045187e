// Run in the loader's page once it has loaded: waits for the grid, leaves the page idle, then
// opens a product's panel, its resellers sheet, and closes both, one at a time with the page idle
// in between, as a person would. Frames are counted (requestAnimationFrame) only from each action
// to the end of its animation, so that nothing keeps the page busy while it is idle.
(async () => {
  const report = (value) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(value));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (what, test) => {
    for (let waited = 0; !test(); waited += 50) {
      if (waited > 30000) throw new Error(`no ${what}`);
      await sleep(50);
    }
  };
  const visible = (selector) => () => {
    const element = document.querySelector(selector);
    return element !== null && Number(getComputedStyle(element).opacity) > 0;
  };
  const gone = (selector) => () => document.querySelector(selector) === null;

  // One action: the time from it to the first frame in which `shown` holds, and the largest gap
  // between frames in the 700 ms that follow (every animation here is over by then).
  const phase = async (idle_ms, act, shown) => {
    await sleep(idle_ms);
    const frames = [];
    let first = null;
    let running = true;
    const tick = (time) => {
      frames.push(time);
      if (first === null && shown()) first = time;
      if (running) requestAnimationFrame(tick);
    };
    const start = performance.now();
    requestAnimationFrame(tick);
    act();
    await sleep(700);
    running = false;
    // From the action to the first frame and from the last frame to the end count too: the
    // page asks for a frame all along, so any stretch without one is a stall.
    const times = [start, ...frames, performance.now()];
    const gaps = times.slice(1).map((time, i) => time - times[i]);
    return {
      first: first === null ? null : Math.max(0, first - start),
      largest_gap: Math.max(...gaps),
      frames: frames.length,
    };
  };
  const click = (selector, text = '') => () => {
    const button = [...document.querySelectorAll(selector)].find((element) =>
      element.textContent.startsWith(text),
    );
    button.click();
  };

  try {
    await until('grid', () => document.querySelectorAll('.tile').length > 0);
    await until('pictures', () => [...document.images].every((image) => image.complete));
    const result = {
      panel_open: await phase(6000, click('.tile-featured'), visible('.panel')),
      sheet_open: await phase(2000, click('.panel-action', 'Resellers'), visible('.sheet')),
      sheet_close: await phase(2000, click('.sheet-close'), gone('.sheet')),
      panel_close: await phase(2000, click('.panel-close'), gone('.panel')),
    };
    report(result);
  } catch (error) {
    report({ error: String(error) });
  }
})();
