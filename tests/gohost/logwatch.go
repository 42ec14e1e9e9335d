package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"io"
	"regexp"
	"strings"
	"sync"
)

const (
	// The host reads standard error with a line buffer of this size and cuts longer lines.
	hostLineBytes = 64 * 1024
	keptLines     = 40
)

// The host's log reader takes only this layout of "@timestamp"; any other makes the line raw text.
var timestampLayout = regexp.MustCompile(`^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d)$`)

var hostLevels = map[string]bool{"trace": true, "debug": true, "info": true, "warn": true, "error": true}

// logWatch reads the plugin's standard error as the host does and notes every line the host's
// log reader would not take as a structured log line. Safe for use from several goroutines.
type logWatch struct {
	mu    sync.Mutex
	lines int
	bad   []string // the first few problems
	last  []string // the latest lines, for the report of a failure
}

func newLogWatch() *logWatch { return &logWatch{} }

func (w *logWatch) read(r io.Reader) {
	br := bufio.NewReaderSize(r, hostLineBytes)
	for {
		line, prefix, err := br.ReadLine()
		if err != nil {
			return
		}
		if prefix {
			w.note(string(line[:200]), "a line longer than the host's 64 KiB buffer")
			for prefix && err == nil {
				_, prefix, err = br.ReadLine()
			}
			continue
		}
		w.note(string(line), checkLogLine(line))
	}
}

func (w *logWatch) note(line, problem string) {
	w.mu.Lock()
	defer w.mu.Unlock()
	w.lines++
	if problem != "" && len(w.bad) < 5 {
		w.bad = append(w.bad, problem+": "+line)
	}
	w.last = append(w.last, line)
	if len(w.last) > keptLines {
		w.last = w.last[1:]
	}
}

// checkLogLine says what keeps the host from reading line as a structured line, or "".
func checkLogLine(line []byte) string {
	var fields map[string]interface{}
	if err := json.Unmarshal(line, &fields); err != nil {
		return "not a JSON object"
	}
	for _, key := range []string{"@level", "@message", "@timestamp"} {
		v, ok := fields[key]
		if !ok {
			return "no " + key
		}
		if _, ok := v.(string); !ok {
			return key + " is not a string"
		}
	}
	if !hostLevels[strings.ToLower(strings.TrimSpace(fields["@level"].(string)))] {
		return "unknown @level"
	}
	if !timestampLayout.MatchString(fields["@timestamp"].(string)) {
		return "@timestamp not in the host's layout"
	}
	return ""
}

// problems lists the lines the host could not read, with the count of all lines.
func (w *logWatch) problems() error {
	w.mu.Lock()
	defer w.mu.Unlock()
	if len(w.bad) == 0 {
		return nil
	}
	return fmt.Errorf("%d log lines, unreadable by the host:\n  %s", w.lines, strings.Join(w.bad, "\n  "))
}

// tail returns the latest lines.
func (w *logWatch) tail() []string {
	w.mu.Lock()
	defer w.mu.Unlock()
	return append([]string{}, w.last...)
}
