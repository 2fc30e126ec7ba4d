// The panel's MIDI part: each parameter's controls, learnt by "learn" and saved at once.
#include "fxhost/inputs/inputs.h"
#include "fxhost/panel/panel.h"

#include <imgui.h>

#include <cstdio>

namespace {

const ImVec4 errorcolour(1.0f, 0.35f, 0.35f, 1.0f);

// The controls that map to `key`: "cc 1 74, note 10 36"; "-" when none does.
std::string controlsof(const std::vector<midimap_t>& maps, const std::string& key) {
    std::string text;
    for (const midimap_t& m : maps)
        if (m.key == key) text += (text.empty() ? "" : ", ") + midi_controltext(m.control);
    return text.empty() ? "-" : text;
}

// A control learnt since the last save: the mappings written to --midi-map, or said unsaved.
void savelearnt(panel_t& panel, midiinput_t& midi) {
    // The mappings are copied under the lock and written from the copy, so that whoever else needs
    // midi.lock does not wait for the file or the prints.
    std::vector<midimap_t> maps;
    {
        std::lock_guard<std::mutex> hold(midi.lock);
        if (midi.learnt == panel.midisaved) return;
        // Noted before the save is tried: a save that fails is not tried again each frame, only
        // once midi.learnt changes again, and then with all the mappings.
        panel.midisaved = midi.learnt;
        maps = midi.maps;
    }
    std::string error;
    if (midi.mapfile.empty()) {
        fprintf(stderr, "fxhost: MIDI: learnt, not saved (no --midi-map)\n");
    } else if (midi_save(midi.mapfile, maps, error)) {
        fprintf(stderr, "fxhost: MIDI: learnt, %zu mappings saved to %s\n", maps.size(),
                terminalsafe(midi.mapfile).c_str());
        panel.midierror.clear();
    } else {
        fprintf(stderr, "fxhost: MIDI: %s\n", error.c_str());
        panel.midierror = error;
    }
}

} // namespace

void panel_midi(panel_t& panel, const effect_t& e, int64_t step) {
    if (!panel.midi) return;
    midiinput_t& midi = *panel.midi;
    // Before the lock below is taken: savelearnt locks midi.lock itself, and a std::mutex must not
    // be locked twice by one thread.
    savelearnt(panel, midi);
    ImGui::Separator();
    ImGui::Text("MIDI: %s", midi.port.c_str());
    if (!panel.midierror.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, errorcolour);
        ImGui::TextWrapped("%s", panel.midierror.c_str());
        ImGui::PopStyleColor();
    }
    std::lock_guard<std::mutex> hold(midi.lock);
    for (const hostparam_t& p : hostparams) {
        if (p.byhost) continue;
        if (panel_ischeckbox(p.key)) midi.toggles[p.key] = effect_value(e, p.key, step);
        // Read before the button, so a press changes this row's text from the next frame on. One
        // key at most is learning: "learn" on another row replaces it.
        bool learning = midi.learning == p.key;
        // ImGui does not show what follows "##" but counts it in the id, so the rows' equal labels
        // stay separate buttons.
        std::string button = std::string(learning ? "cancel" : "learn") + "##midi" + p.key;
        if (ImGui::SmallButton(button.c_str())) midi.learning = learning ? "" : p.key;
        ImGui::SameLine();
        std::string text = std::string(p.key) + ": " +
                           (learning ? "move a control" : controlsof(midi.maps, p.key));
        ImGui::TextUnformatted(text.c_str());
    }
}
