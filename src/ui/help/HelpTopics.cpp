/*
 * Holds the help texts of the main window's controls, one function per control, each building a
 * new HelpTopic from four strings. Judging by the texts, they run in a fixed order: title, what
 * the control is, what using it does, and further details. They are filled in by position, so two
 * swapped strings would still compile and show up in the wrong place. The functions share no state
 * and can be called in any order, but several describe the same behaviour and need to agree with
 * each other.
 */
#include "ui/help/HelpTopics.h"

namespace tessaly::help {

// The one topic without a use or details: both strings are left empty but keep their places.
HelpTopic logo() {
  return {"Tessaly Logo & Brand Bar", "Displays app branding and build profile.", "", ""};
}

HelpTopic mainMenu() {
  return {"Main Menu (App Controls)",
          "Central gateway for file I/O, project saves, AI tools, inspection modes, and settings.",
          "Opens the main drop-down menu listing all global DAW commands.",
          "Contains Save/Load commands, Pitch Key guides, Dossier reports, and Account options."};
}

HelpTopic fitToScreen() {
  return {"Fit Timeline to Screen",
          "Recalculates Zoom X and Zoom Y to fit the entire song duration and pitch range inside the window.",
          "Instantly resets zoom levels and jumps scrollbars to origin (0,0).",
          "Adjusts Zoom X (horizontal) and Zoom Y (vertical) sliders automatically."};
}

// The muted regions named here are the ones made with the tool in cutTool(), which also says that
// they show up on the minimap.
HelpTopic minimap() {
  return {"Macro Minimap",
          "Birds-eye waveform heatmap of the full track showing viewbox frame, playhead, and marker flags.",
          "Click or drag anywhere on the minimap to instantly jump the playhead to that timestamp.",
          "Reflects track volumes, muted regions, and active view boundaries in real-time."};
}

// The trim and loop limits mentioned here are set with the tools described in sidebar() and drawn
// on the ruler described in ruler().
HelpTopic transport() {
  return {"Master Transport (Play / Pause)",
          "Main playback controller for all unmuted stems, synths, and master mix tracks.",
          "Starts or pauses multi-track audio playback.",
          "Honors global trim boundaries, active solo states, and timeline loop settings."};
}

// Describes where markers, loops and trims are seen and dragged across; sidebar() describes how
// they are created.
HelpTopic ruler() {
  return {"Timeline Ruler & Scrub Bar",
          "Displays time increments (mm:ss), loop region highlights, and marker flag locations.",
          "Click or drag across the ruler to scrub the playhead smoothly across time.",
          "Contains marker handles, loop boundaries, and trim curtains."};
}

HelpTopic pianoKeys() {
  return {"Vertical Piano Keys (Pitch Scale)",
          "Interactive MIDI key scale displaying note names and chromatic key layouts.",
          "Scroll vertically to reveal higher or lower pitch registers.",
          "Notes on the canvas align horizontally with their corresponding MIDI key."};
}

// The limits are in cents and leave no gap between whole values: a note 10 cents off is teal, 11
// to 25 is amber and 26 is red. The modes named here are explained in dragMode(), so a renamed
// mode changes both texts.
HelpTopic timeline() {
  return {"Piano Roll Timeline Canvas",
          "Primary workspace displaying extracted pitch blocks, drum blobs, X-Ray lines, and heatmaps.",
          "Click a note in Normal mode to open Note Inspector; drag in Pitch Mode to retune.",
          "Colors indicate tuning accuracy: Teal (<=10c), Amber (11-25c), Red (>25c)."};
}

HelpTopic sidebar() {
  return {"Sidebar Marker & Loop Tools",
          "Utility bar for dropping navigation flags, creating loop regions, setting trims, and undo/redo.",
          "Add marker at playhead, jump to marker, set loop bounds, trim song end/start, or step undo/redo.",
          "Markers are embedded into exported WAV files for external DAWs like Reaper or Audacity."};
}

// The third string is written as two literals that the compiler joins without adding anything. The
// space at the end of the first piece is needed, or the text would read "long-pressto hide".
HelpTopic meterBridge() {
  return {"Stem Meter Bridge & Selector",
          "Displays active stem chips, real-time LED VU meters, mute/solo states, and nudge controls.",
          "Click a chip to set it as the active editable track on the piano roll. Right-click or long-press "
          "to hide track.",
          "Mute (Volume icon), Solo (Headphones icon), and Nudge (+/- 0.1s time-shift)."};
}

HelpTopic mixerToggle() {
  return {"Studio Mixer Toggle",
          "Toggles between floating modal mixer (mobile) and docked bottom mixer (desktop/tablet).",
          "Opens or docks/undocks the multi-track studio mixing console.",
          "Controls track volumes, panning, mute/solo states, and real-time DSP plugin slots."};
}

// Says that muted regions are darkened on the minimap as well, so it has to agree with minimap().
HelpTopic cutTool() {
  return {"Region Cut / Mute Tool",
          "Enables timeline slicing mode to isolate and silence unwanted noise, breaths, or flubbed notes.",
          "Toggles Cut Mode on/off. Dragging across the timeline silences the highlighted segment.",
          "Muted regions appear darkened on the timeline and Macro Minimap."};
}

// Names three behaviours and then gives one rule for each, in the same order; a new mode needs an
// entry in both strings. That Normal leads to the inspector is also said in timeline().
HelpTopic dragMode() {
  return {"Pitch Drag Mode Selector",
          "Configures timeline note movement behavior: Normal (Off), Semitone Drag, or Micro-Tuning Drag.",
          "Opens a selector menu to switch pitch quantization rules when dragging notes on the canvas.",
          "Normal allows inspector opening; Semitone locks to piano keys; Micro-Tuning allows free cent "
          "movement."};
}

// Describes edits as sent to a server for rendering, whereas pluginRack() describes effects as
// applied during playback; the two texts cover different kinds of change.
HelpTopic renderEngine() {
  return {"DSP Render Engine (Ear Icon)", "Monitors pending pitch and time edits on the active track.",
          "Glows red when edits are pending. Clicking sends edits to the server to render updated audio.",
          "Dirty tracks light up this icon until rendered or saved."};
}

// The contour is called teal here, a colour that timeline() also uses for notes in tune, while
// dualXray() has its own colours for the two takes.
HelpTopic xray() {
  return {"X-Ray Micro-Contour Toggle",
          "Generates and displays continuous, high-resolution pitch tracking curves across note blocks.",
          "Triggers or toggles the teal continuous pitch contour line for the active stem.",
          "Visualizes micro-vibrato, pitch drift, scoops, and human intonation variance."};
}

// Take A is cyan and Take B magenta, and green marks a match; the third and fourth strings must
// use the same letters for the takes.
HelpTopic dualXray() {
  return {"Dual X-Ray Comparison",
          "Cross-correlates phase and pitch contours between two different vocal or instrument takes.",
          "Opens the Dual-Take comparator modal to mathematically align Take A and Take B.",
          "Overlays Cyan (Take A) and Magenta (Take B) traces; highlights identical match regions in green."};
}

HelpTopic aiDetector() {
  return {"AI Synthetic Voice Detector",
          "Deep neural network scanner that checks stems or drum sub-mixes for AI synthesis hallmarks.",
          "Runs forensic analysis on the selected stem and opens the AI Forensics Report modal.",
          "Displays AI probability scores, flagged event timestamps, and timeline heatmaps."};
}

// Says that levels reach the exported mix; muteSolo() adds that muted tracks are left out of it,
// so the two texts together describe what an export contains.
HelpTopic faders() {
  return {"Volume & Pan Faders",
          "Controls the audio level and stereo field placement (Left/Right) of the track.",
          "Drag to adjust. Double-click the slider to instantly snap it back to the default/center value.",
          "These levels directly affect the master VU meter and the final exported mix."};
}

// The space before the closing quote of the first piece separates "tracks" from "simultaneously"
// once the pieces are joined.
HelpTopic muteSolo() {
  return {"Mute & Solo Controls", "Isolates or silences the specific track during playback.",
          "Click the Speaker to Mute. Click the Headphones to Solo (you can solo multiple tracks "
          "simultaneously).",
          "Muted tracks are completely excluded from the final master mix audio export."};
}

// The second string is a small list: each line break starts a new bullet, one per effect. A change
// to the effects on offer means a change to this list, and the text relies on being shown with its
// line breaks kept.
HelpTopic pluginRack() {
  return {
      "DSP Plugin Rack",
      "Real-time audio processing slots. \n• Compressor: Tames dynamics with auto-makeup gain.\n"
      "• EQ: Low-pass filter to sweep out harsh highs.\n• Overdrive: Harmonic saturation and soft-clipping.\n"
      "• Reverb: Freeverb space generator.",
      "Click the dropdown to select an effect. Click the gear icon to adjust its parameters in real-time.",
      "These DSP effects are mathematically applied during playback and burned into Master Mix exports."};
}

// The third string is joined from three pieces, with the spaces kept at the ends of the first two.
// The master fader is described as scaling the drums together, not as setting them to one level.
HelpTopic drumBus() {
  return {"Drum Bus (VCA Master)",
          "A master control group for individual drum components (Kick, Snare, Hats, etc.).",
          "Click the expand icon to reveal individual drum stems. Moving the master fader mathematically "
          "scales all "
          "sub-drums simultaneously.",
          "The master VU meter sums the acoustic energy of the entire kit to help you monitor headroom."};
}

}  // namespace tessaly::help
