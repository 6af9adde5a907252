// Window quick: its search behaviour belongs to the quick search screen; the
// frame gives it its font, styles, theme and language.
import '../styles/quick.css';
import '../ipc';

// Both windows share browser storage, so the quick page follows the language
// the main window chose; its texts are filled by the quick search screen.
function applyLanguage(): void {
  let lang = 'ru';
  try {
    if (localStorage.getItem('app_lang') === 'en') lang = 'en';
  } catch {
    /* storage off: stay Russian */
  }
  document.documentElement.lang = lang;
}

applyLanguage();
window.addEventListener('storage', (e) => {
  if (e.key === 'app_lang') applyLanguage();
});
document.body.classList.add('q-ready');
