/*
 * Implements the windowless host. Every member takes one recursive lock, so the runner's UI-thread
 * calls run inline on the calling worker yet never overlap. The document, history states, progress
 * values, messages and preview deliveries it records can be read back from any thread after or
 * during a run.
 */
#include "engine/headless_host.h"

namespace pictavo {

using Lock = std::lock_guard<std::recursive_mutex>;

void HeadlessHost::load(const QImage& image) {
    Lock lock(mutex_);
    displayed_ = source_ = image;
}

// The lock is recursive because `fn` calls back into the host on the same thread (for example
// setDisplayedImage, then saveHistory); a plain mutex would deadlock there.
void HeadlessHost::runOnUiThread(const std::function<void()>& fn) {
    Lock lock(mutex_);
    fn();
}

// Unlike a real queue, `fn` has run before this returns, so the caller sees its effects at once.
void HeadlessHost::postToUiThread(std::function<void()> fn) {
    Lock lock(mutex_);
    fn();
}

void HeadlessHost::setDocument(const QImage& display, const QImage& source) {
    Lock lock(mutex_);
    displayed_ = display;
    source_ = source;
}

FinishedRun HeadlessHost::lastFinishedRun() const {
    Lock lock(mutex_);
    return lastRun_;
}

void HeadlessHost::noteFinishedRun(const FinishedRun& run) {
    Lock lock(mutex_);
    lastRun_ = run;
}

QImage HeadlessHost::displayedImage() const {
    Lock lock(mutex_);
    return displayed_;
}

void HeadlessHost::setDisplayedImage(const QImage& image) {
    Lock lock(mutex_);
    displayed_ = image;
}

QImage HeadlessHost::sourceImage() const {
    Lock lock(mutex_);
    return source_;
}

// Stores whatever is displayed now, so the result must be set with setDisplayedImage first for the
// state to hold it.
void HeadlessHost::saveHistory() {
    Lock lock(mutex_);
    saved_.push_back(displayed_);
}

void HeadlessHost::showProgress(int value) {
    Lock lock(mutex_);
    progress_.push_back(value);
    // The listener is called with the lock held: it may call the host again on this thread, while
    // another thread calling the host waits until it returns.
    if (progressListener_) progressListener_(value);
}

void HeadlessHost::showMessage(const QString& text) {
    Lock lock(mutex_);
    messages_ << text;
}

QSize HeadlessHost::previewPaneSize() const {
    Lock lock(mutex_);
    return paneSize_;
}

void HeadlessHost::showPreviewResult(const QImage& pane) {
    Lock lock(mutex_);
    previewPane_ = pane;
    // Counts every delivery, even when the same picture arrives twice.
    ++previewDeliveries_;
}

// Snapshots are neither stored nor counted.
void HeadlessHost::showPreviewSnapshot(const QImage&) {}

bool HeadlessHost::eraseBackground() const {
    Lock lock(mutex_);
    return erase_;
}

Repository* HeadlessHost::repository() {
    Lock lock(mutex_);
    return repository_;
}

void HeadlessHost::setEraseBackground(bool on) {
    Lock lock(mutex_);
    erase_ = on;
}

void HeadlessHost::setPreviewPaneSize(QSize size) {
    Lock lock(mutex_);
    paneSize_ = size;
}

void HeadlessHost::setRepository(Repository* repository) {
    Lock lock(mutex_);
    repository_ = repository;
}

void HeadlessHost::setProgressListener(std::function<void(int)> listener) {
    Lock lock(mutex_);
    progressListener_ = std::move(listener);
}

int HeadlessHost::historySaves() const {
    Lock lock(mutex_);
    return int(saved_.size());
}

std::vector<QImage> HeadlessHost::savedStates() const {
    Lock lock(mutex_);
    return saved_;
}

QStringList HeadlessHost::messages() const {
    Lock lock(mutex_);
    return messages_;
}

std::vector<int> HeadlessHost::progressValues() const {
    Lock lock(mutex_);
    return progress_;
}

QImage HeadlessHost::previewPane() const {
    Lock lock(mutex_);
    return previewPane_;
}

int HeadlessHost::previewDeliveries() const {
    Lock lock(mutex_);
    return previewDeliveries_;
}

} // namespace pictavo
