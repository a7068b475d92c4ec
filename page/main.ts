// Page start-up: sets the page up in its fixed order, then marks it ready.
import './assets/style.css';

function markReady(): void {
  document.documentElement.dataset.appReady = 'true';
}

markReady();
