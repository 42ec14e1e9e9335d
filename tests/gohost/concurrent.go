package main

import (
	"fmt"
	"sort"
	"sync"
	"time"
)

// loadFigures are the numbers of one concurrent run.
type loadFigures struct {
	calls, errors int
	wall          time.Duration
	p50, p99, max time.Duration
	firstError    error
}

func (f loadFigures) String() string {
	return fmt.Sprintf("%d calls, %d errors, %.2f s, %.0f calls/s, p50 %.1f ms, p99 %.1f ms, max %.1f ms",
		f.calls, f.errors, f.wall.Seconds(), float64(f.calls)/f.wall.Seconds(), ms(f.p50), ms(f.p99), ms(f.max))
}

func ms(d time.Duration) float64 { return float64(d) / float64(time.Millisecond) }

// concurrentQueries runs callers goroutines of calls QueryData calls each over the one connection,
// alternating the formats, and checks every answer.
func (s *session) concurrentQueries(callers, calls int) loadFigures {
	latencies := make([][]time.Duration, callers)
	failures := make([]error, callers)
	counts := make([]int, callers)
	json := `{"rawSql":"` + smallQuery + `","format":"table"}`
	var wg sync.WaitGroup
	start := time.Now()
	for c := 0; c < callers; c++ {
		wg.Add(1)
		go func(c int) {
			defer wg.Done()
			for i := 0; i < calls; i++ {
				format := formats[(c+i)%len(formats)]
				began := time.Now()
				d, err := s.queryData(queryDataRequest(s.ds, format, query("A", json)), callTimeout, "A")
				latencies[c] = append(latencies[c], time.Since(began))
				if err == nil {
					var n int
					if n, err = rows(d, format, "A"); err == nil && n != 3 {
						err = fmt.Errorf("%d rows", n)
					}
				}
				if err != nil {
					counts[c]++
					if failures[c] == nil {
						failures[c] = fmt.Errorf("caller %d, call %d, %v: %w", c, i, format, err)
					}
				}
			}
		}(c)
	}
	wg.Wait()
	f := loadFigures{wall: time.Since(start)}
	var all []time.Duration
	for c := range latencies {
		all = append(all, latencies[c]...)
		f.errors += counts[c]
		if f.firstError == nil {
			f.firstError = failures[c]
		}
	}
	sort.Slice(all, func(i, j int) bool { return all[i] < all[j] })
	f.calls = len(all)
	f.p50 = all[len(all)/2]
	f.p99 = all[len(all)*99/100]
	f.max = all[len(all)-1]
	return f
}

// concurrent is the concurrent run as a check: no error, and the plugin's own count of answered
// QueryData calls grew by every call made.
func (s *session) concurrent(callers, calls int) (loadFigures, error) {
	before, err := s.metrics()
	if err != nil {
		return loadFigures{}, err
	}
	handledBefore, err := queryDataHandled(before)
	if err != nil {
		return loadFigures{}, err
	}
	f := s.concurrentQueries(callers, calls)
	if f.errors > 0 {
		return f, fmt.Errorf("%d of %d calls failed, the first: %w", f.errors, f.calls, f.firstError)
	}
	after, err := s.metrics()
	if err != nil {
		return f, err
	}
	handledAfter, err := queryDataHandled(after)
	if err != nil {
		return f, err
	}
	if got := handledAfter - handledBefore; got != int64(f.calls) {
		return f, fmt.Errorf("the plugin counted %d answered QueryData calls for %d made", got, f.calls)
	}
	return f, nil
}
