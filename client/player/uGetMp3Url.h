#pragma once
// The per-track fetch of the player: the play address, the artist (for the picture) or
// the track (for the lyric), on a thread of its own. The answer is taken in by the player's
// handler when the thread ends.
#include "client/player/uHttpFetchThread.h"

class TGetMp3Url : public THttpFetchThread {
    Q_OBJECT
public:
    enum Kind { PlayUrl = 0, Artist = 1, Track = 2 };
    // Catalogue answers are small; anything larger is not an answer.
    static constexpr qint64 MaxAnswerBytes = 4 * 1024 * 1024;

    TGetMp3Url(const QByteArray &url, int answerKind, QObject *parent = nullptr)
        : THttpFetchThread(url, MaxAnswerBytes, QString(), parent), AnswerKind(answerKind)
    {
    }

    const int AnswerKind;
    // The track start that asked; answers for an earlier start are not used.
    quint64 StartNumber = 0;
    // The play address of the track prepared to follow the current one, not of the current.
    bool ForNext = false;
};
