// What the console needs only after its first draw: the pages of the tabs
// other than Live, the first-start wizard, the song importer and the
// background-audio bar (audio starts only from those tabs). The Live tab
// draws without them; they arrive as one module of their own.
export { BiblesPage } from "./bibles/BiblesPage";
export { BackgroundPicker } from "./look/BackgroundPicker";
export { LookPage } from "./look/LookPage";
export { MediaPage } from "./media/MediaPage";
export { ServicePage } from "./service/ServicePage";
export { AppLookCard } from "./settings/AppLookCard";
export { SettingsPage } from "./settings/SettingsPage";
export { AudioPlayerBar } from "./media/AudioPlayerBar";
export { ARCHIVE_REFUSALS, importOutcome, refusalMessages } from "./songs/importer";
export { readSongFilesOffThread } from "./songs/importClient";
export { SetupWizard } from "./wizard/SetupWizard";
