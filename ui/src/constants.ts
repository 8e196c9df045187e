export const DEFAULT_ACCENT = '#6470f3';

export const COMMUNITY_INVITE_URL = 'https://discord.gg/kolvane-loader';
export const COMMUNITY_PICTURE_URL = 'https://i.imgur.com/kolvane-community.png';

export const FEATURED_TILE_SIZE = 300;
export const TILE_SIZE = 144;
export const TILE_GAP = 12;
export const WINDOW_SIDE_ALLOWANCE = 64;
export const MIN_WINDOW_WIDTH = 720;
export const MONITOR_MARGIN = 32;
export const WIDTH_WITHOUT_MONITOR = 1400;
export const RESIZE_THRESHOLD = 2;

// Exit animations of the panel (with its backdrop) and of the resellers sheet; the style sheet
// reads them from custom properties that the page defines at its root from these values.
export const PANEL_EXIT_MS = 200;
export const SHEET_EXIT_MS = 180;
// The panel goes a little after its exit ends, so the exit's last frame is shown; the sheet at its end.
export const PANEL_CLOSE_MS = PANEL_EXIT_MS + 10;
export const SHEET_CLOSE_MS = SHEET_EXIT_MS;
export const LAUNCHED_AFTER_MS = 400;
export const CARD_STAGGER_MS = 30;
// How long the pointer rests on a tile before its tooltip shows.
export const TOOLTIP_DELAY_MS = 500;
