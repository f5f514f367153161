// The projector page's entry: its styles, then the page itself once the
// first frame (the idle screen) is on screen.
import "../shared/slides.css";
import "./output.css";
import { afterFirstFrame } from "../boot/firstFrame";

afterFirstFrame(() => void import("./outputMain"));
