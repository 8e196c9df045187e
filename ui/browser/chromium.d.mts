import type { LaunchOptions } from 'playwright-core';

export function chromium_options(): LaunchOptions;
