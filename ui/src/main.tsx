import { render } from 'preact';
import { PANEL_EXIT_MS, SHEET_EXIT_MS } from './constants';
import { MainView } from './MainView';
import './styles.css';

// The exit animations run as long as the timers that remove what leaves: both read the same constants,
// defined once at the root so the animation classes play them wherever they are used.
const exit_durations = new CSSStyleSheet();
exit_durations.replaceSync(`:root { --panel-exit: ${PANEL_EXIT_MS}ms; --sheet-exit: ${SHEET_EXIT_MS}ms; }`);
document.adoptedStyleSheets = [...document.adoptedStyleSheets, exit_durations];

render(<MainView />, document.getElementById('root')!);
