// placeholder
(window as unknown as { cvTheme: unknown }).cvTheme = {};
