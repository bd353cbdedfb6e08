/*
 * Builds both windows as widget trees over the live workspace. The synth controls take their
 * starting values on opening and write back through workspace.update() as they change, so there is
 * nothing to apply or undo. Handlers hold the workspace by reference, so it must outlive the
 * dialog. Both functions show the window and return at once; the returned pointer dangles after
 * closing, so a caller who keeps it needs a QPointer.
 */
#include "ui/menu/MenuDialogs.h"
#include "ui/shell/DialogFrame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

namespace {

QDialog* newDialog(QWidget* parent, const QString& title) {
  auto* dialog = new QDialog(parent);
  // Deletion on close goes through deleteLater(), so a click handler may call close() and still
  // finish its work.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(title);
  frameDialog(dialog);
  return dialog;
}

// Runs on after the settings window has closed, so it uses nothing the dialog owns. The toggle is
// awaited so that playback starts only once the source switch is done.
QCoro::Task<> previewSynth(TessalyDAWState* workspace) {
  // The workspace may be destroyed while the coroutine is suspended; the QPointer then reads as
  // null and ends it.
  QPointer<TessalyDAWState> alive = workspace;
  co_await workspace->_togglePlaybackSource();
  if (!alive || alive->base.isPlaying) co_return;
  co_await alive->audio().playAllPlayers();
}

}  // namespace

QDialog* showRestoreStemsDialog(TessalyDAWState& workspace, QWidget* parent,
                                std::function<void(const QString& label)> restored) {
  QDialog* dialog = newDialog(parent, QStringLiteral("Restore Hidden Stems"));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(QStringLiteral("<b>Restore Hidden Stems</b>")));
  // The rows are fixed on opening; with no hidden channels only the heading and "Close" appear.
  for (const AudioChannel& track : workspace.base.hiddenChannels) {
    auto* row = new QHBoxLayout;
    auto* text = new QLabel(QString::fromStdString(track.label) + "\n" + QStringLiteral("Type: ") +
                            QString::fromStdString(track.baseType));
    auto* restore = new QPushButton(QStringLiteral("Restore"));
    row->addWidget(text, 1);
    row->addWidget(restore);
    layout->addLayout(row);
    // The track is captured by value, since the loop reference points into hiddenChannels, which
    // may change before the click. `restored` may be empty and runs last, after restoreChannel()
    // has returned.
    QObject::connect(restore, &QPushButton::clicked, dialog, [dialog, &workspace, track, restored] {
      dialog->close();
      workspace.restoreChannel(track);
      if (restored) restored(QString::fromStdString(track.label));
    });
  }
  auto* close = new QPushButton(QStringLiteral("Close"));
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  layout->addWidget(close, 0, Qt::AlignRight);
  dialog->show();
  return dialog;
}

QDialog* showSynthSettingsDialog(TessalyDAWState& workspace, QWidget* parent) {
  QDialog* dialog = newDialog(parent, QStringLiteral("Synth Settings"));
  dialog->setFixedWidth(340);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(QStringLiteral("\U0001F3B9 <b>Synth Settings</b>")));
  auto* about =
      new QLabel(QStringLiteral("Plays back the note grid's pitch data directly \u2014 useful for verifying "
                                "detected pitches independent of the original recording."));
  about->setWordWrap(true);
  layout->addWidget(about);

  layout->addWidget(new QLabel(QStringLiteral("Waveform")));
  auto* shapes = new QHBoxLayout;
  // A button group is exclusive by default, so checking one waveform chip unchecks the others.
  auto* group = new QButtonGroup(dialog);
  for (Waveform w : {Waveform::sine, Waveform::square, Waveform::triangle, Waveform::saw}) {
    auto* chip = new QPushButton(QString::fromStdString(displayName(w)));
    chip->setCheckable(true);
    chip->setChecked(workspace.base.synthSettings.waveform == w);
    group->addButton(chip);
    shapes->addWidget(chip);
    QObject::connect(chip, &QPushButton::clicked, dialog, [&workspace, w] {
      workspace.update([&] { workspace.base.synthSettings = workspace.base.synthSettings.copyWith(w); });
    });
  }
  layout->addLayout(shapes);

  layout->addWidget(new QLabel(QStringLiteral("Envelope (ADSR)")));
  auto* grid = new QGridLayout;
  // Builds one slider row for the ADSR member that `field` points to. Slider steps are hundredths:
  // 0.25 is shown as step 25, and step 25 is stored as 0.25.
  const auto envelopeRow = [&](int row, const QString& name, double ADSR::*field) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(0, 100);
    const double current = workspace.base.synthSettings.adsr.*field;
    // Rounded, not truncated: 0.29 * 100 comes out just below 29 in floating point, and a plain
    // cast would give 28.
    slider->setValue(static_cast<int>(std::lround(current * 100)));
    auto* value = new QLabel(QString::number(current, 'f', 2));
    grid->addWidget(new QLabel(name), row, 0);
    grid->addWidget(slider, row, 1);
    grid->addWidget(value, row, 2);
    // Connected after setValue(), so filling in the starting value writes nothing back.
    QObject::connect(slider, &QSlider::valueChanged, dialog, [&workspace, field, value](int step) {
      const double v = step / 100.0;
      value->setText(QString::number(v, 'f', 2));
      workspace.update([&] {
        // Starts from the envelope stored at this moment, so changes made with the other sliders
        // are kept.
        ADSR adsr = workspace.base.synthSettings.adsr;
        adsr.*field = v;
        workspace.base.synthSettings = workspace.base.synthSettings.copyWith({}, adsr);
      });
    });
  };
  envelopeRow(0, QStringLiteral("Attack"), &ADSR::attack);
  envelopeRow(1, QStringLiteral("Decay"), &ADSR::decay);
  envelopeRow(2, QStringLiteral("Sustain"), &ADSR::sustain);
  envelopeRow(3, QStringLiteral("Release"), &ADSR::release);
  layout->addLayout(grid);

  auto* contour = new QCheckBox(QStringLiteral("Full X-Ray pitch tracking\n(off = basic note values)"));
  contour->setChecked(workspace.base.synthSettings.useXrayContour);
  QObject::connect(contour, &QCheckBox::toggled, dialog, [&workspace](bool on) {
    workspace.update(
        [&] { workspace.base.synthSettings = workspace.base.synthSettings.copyWith({}, {}, on); });
  });
  layout->addWidget(contour);

  auto* actions = new QHBoxLayout;
  auto* close = new QPushButton(QStringLiteral("Close"));
  auto* preview = new QPushButton(QStringLiteral("\u25B6 Preview Synth"));
  // Decided once, on opening: without notes the synth has nothing to play.
  preview->setEnabled(!workspace.base.rawNotes().empty());
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog, &workspace] {
    dialog->close();
    workspace.audio().refreshSynthLayerIfActive();  // not awaited
  });
  QObject::connect(preview, &QPushButton::clicked, dialog, [dialog, &workspace] {
    dialog->close();
    previewSynth(&workspace);  // not awaited
  });
  actions->addStretch();
  actions->addWidget(close);
  actions->addWidget(preview);
  layout->addLayout(actions);
  dialog->show();
  return dialog;
}

}  // namespace tessaly
