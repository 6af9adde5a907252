// Window main: the frame, the overlays and the start sequence.
import '../styles/main.css';
import { getNickname, getSavedEmail, refreshAccount } from '../commands/account';
import { launchedByAutostart, setAutostart } from '../commands/desktop';
import { getDisabledEffects, getPreviewsPath } from '../commands/effects';
import { getAiEnabled, getOnboardingDone, getUiFlag, setOnboardingDone, setUiFlag } from '../commands/settings';
import { syncSfxCloud } from '../commands/sounds';
import { hotkeyFailures as pendingHotkeyFailures, showAtMouse } from '../commands/windows';
import { buildFrame, checkDavinciAtStart, initFrameEvents, initWindowBookkeeping, initZoom, showSection, state, hotkeyFailures, settingsBtn, feedbackBtn, sectionLabel, reportView } from './frame';
import { hooks, notify, usage } from './services';
import { initI18n } from './i18n_dom';
import { initPathDialog } from './path_dialog';
import { initSignIn, showSignIn, isSignInShown, resumeSignInMusic, hideSignIn } from './signin';
import { openTour } from './tour';
import { renderAccountChip, openAccountWindow } from './account';
import { openSettings, isSettingsOpen } from './settings';
import { openFeedback } from './feedback';
import { fetchInbox, showNext, startInbox } from './inbox';
import { initUpdates, upd } from './updates';
import { offerReleaseNotes } from './release_notes';
import { initRenderWatch } from './render_watch';
import { startModules, modulesBusy } from './modules';
import { initFonts, fontsBusy } from './fonts';
import { initColor } from './color';
import { initCutout } from './cutout';
import { initAnim } from './anim';
import { initPlugins } from './plugins';
import { initEffectsScreen } from './effects_screen';
import { initEmoji, emojiBusy } from './emoji';
import { initFootage } from './footage';
import { initLinkdl } from './linkdl';
import { initLumbrook } from './lumbrook';
import { mountCloudPanel } from './sound_cloud';
import { initSounds, sidePanelSlot } from './sounds';
import { initFootageInbox } from './footage_inbox';
import { initPeople } from './people';

const hasSoundFolders = () => false;
const openFinder = () => openSettings('sources');

function requestSignIn(): boolean {
  if (state.signedIn) return false;
  usage('login_prompt');
  showSignIn(true);
  return true;
}

hooks.openSettings = (s) => openSettings(s);
hooks.openFeedback = (k, e) => openFeedback(k, e);
hooks.requestSignIn = requestSignIn;
hooks.isSignInShown = isSignInShown;
hooks.soundSection = () => state.soundSection;
hooks.currentSectionLabel = () => sectionLabel();
hooks.currentSection = () => state.section;
hooks.settingsOpen = isSettingsOpen;

function refreshChip(): void {
  renderAccountChip(() => requestSignIn(), () => openAccountWindow(onLogout, () => void loadAccount()));
  document.body.classList.toggle('guest', !state.signedIn);
}

async function loadAccount(): Promise<void> {
  state.nickname = (await getNickname().catch(() => null)) ?? '';
  refreshChip();
}

function onLogout(): void {
  state.signedIn = false;
  state.email = '';
  state.nickname = '';
  refreshChip();
  notify('info', 'Вы вышли из аккаунта');
}

async function afterSignIn(email: string, way: string): Promise<void> {
  state.signedIn = true;
  state.email = email;
  setOnboardingDone(true).catch(() => {});
  void loadAccount();
  showSection('sfx');
  showAtMouse().catch(() => {});
  usage('auth_login', way);
  try {
    const auto = await getUiFlag('autostart_auto');
    if (!auto) {
      try {
        await setAutostart(true);
        await setUiFlag('autostart_auto', true);
      } catch (e) {
        if (e === 'move') {
          await setUiFlag('autostart_auto', false).catch(() => {});
          await setUiFlag('autostart_retry', true).catch(() => {});
        }
      }
    }
  } catch { /* flags unavailable */ }
  void fetchInbox();
}

function offerTour(): void {
  setTimeout(async () => {
    if (isSignInShown()) return;
    const seen = await getUiFlag('intro_v2_seen').catch(() => true);
    if (!seen && !isSignInShown()) void openTour('first', hasSoundFolders, openFinder);
  }, 650);
}

async function start(): Promise<void> {
  buildFrame();
  initI18n();
  initPathDialog();
  initSignIn({
    onSignedIn: (email, way) => void afterSignIn(email, way),
    onGuest: () => {
      setOnboardingDone(true).catch(() => {});
      reportView();
      offerTour();
      showNext();
    },
  });
  initWindowBookkeeping();
  initFrameEvents(() => {
    resumeSignInMusic();
    void fetchInbox();
  });
  settingsBtn.addEventListener('click', () => openSettings());
  feedbackBtn.addEventListener('click', () => openFeedback('idea'));
  window.addEventListener('cv-open-tour', () => void openTour('help', hasSoundFolders, openFinder));
  upd.busy = () => modulesBusy() || fontsBusy() || emojiBusy();
  initFonts();
  initColor();
  initCutout();
  initAnim();
  initPlugins();
  initEffectsScreen();
  initFootageInbox();
  initEmoji();
  initFootage();
  initLinkdl();
  initLumbrook();
  initSounds({ section: () => state.section, blocked: () => isSignInShown() || !!document.querySelector('.tour') });
  void initPeople();
  for (const kind of ['sfx', 'music'] as const) mountCloudPanel(sidePanelSlot(kind, 'cloud'), kind);
  void initZoom();
  refreshChip();

  try {
    // Read by the hidden effects screen; asked for here so its state is ready.
    await Promise.all([getPreviewsPath().catch(() => null), getDisabledEffects().catch(() => null)]);
    const email = await getSavedEmail().catch(() => null);
    if (email) {
      state.signedIn = true;
      state.email = email;
      refreshChip();
      getAiEnabled().then((on) => window.dispatchEvent(new CustomEvent('cv-ai-enabled', { detail: !!on }))).catch(() => {});
      showSection('sfx');
      showAtMouse().catch(() => {});
      offerTour();
      void startModules();
      void loadAccount();
      refreshAccount().then(() => loadAccount()).catch(() => {});
      setTimeout(() => syncSfxCloud(email).catch(() => {}), 5_000);
    } else {
      showSection('sfx');
      showAtMouse({ center: true }).catch(() => {});
      // The very first start greets with the sign-in screen; later guest
      // starts go straight to the app.
      const onboarded = await getOnboardingDone().catch(() => true);
      if (!onboarded) {
        const byAutostart = await launchedByAutostart().catch(() => false);
        showSignIn(!byAutostart);
      } else offerTour();
      void startModules();
    }
  } catch (e) {
    console.error('start', e);
    hideSignIn();
    showAtMouse({ center: true }).catch(() => {});
  }
  setTimeout(offerReleaseNotes, 1000);
  pendingHotkeyFailures().then((p) => setTimeout(() => hotkeyFailures(p), 1500)).catch(() => {});
  void initUpdates();
  initRenderWatch();
  checkDavinciAtStart();
  startInbox();
  document.body.classList.remove('booting');
}

void start();
