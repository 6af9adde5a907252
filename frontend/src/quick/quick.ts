// Window quick: its behaviour belongs to the quick search screen; the frame
// gives it its font, styles and theme.
import '../styles/fonts.css';
import '../styles/quick.css';
import '../ipc';
