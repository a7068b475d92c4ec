// Build-time constants injected by Vite.
declare const __VARLUNE_PROFILE__: 'local' | 'production';
