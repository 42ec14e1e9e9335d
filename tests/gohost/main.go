// vontra-go-host is a host for the plugin written in Go on the gRPC and stream-multiplexer
// libraries alone. It launches the built plugin as the dashboard server does, in one of four
// transport modes, drives it through every kind of call the server makes, and shuts it down; it
// prints one line per check and exits with status 1 when any check failed.
//
//	vontra-go-host -plugin PLUGIN -gateway DEMO_GATEWAY -mode socket|mtls|mux|mux-mtls
package main

import (
	"crypto/rand"
	"crypto/tls"
	"encoding/hex"
	"flag"
	"fmt"
	"os"
	"strings"
	"time"
)

// mode is one way the host connects to the plugin.
type mode struct {
	mtls, multiplex bool
}

var modes = map[string]mode{
	"socket":   {},
	"mtls":     {mtls: true},
	"mux":      {multiplex: true},
	"mux-mtls": {mtls: true, multiplex: true},
}

// The host gives a plugin this long to exit after Shutdown before it kills it.
const shutdownGrace = 2 * time.Second

func main() {
	pluginBinary := flag.String("plugin", "", "the plugin executable")
	gatewayBinary := flag.String("gateway", "", "the demo gateway executable")
	modeName := flag.String("mode", "socket", "socket, mtls, mux or mux-mtls")
	callers := flag.Int("callers", 16, "callers of the concurrent run")
	calls := flag.Int("calls", 200, "calls of each caller in the concurrent run")
	largeRequest := flag.Int("large-request-bytes", 6<<20, "size of the large request")
	flag.Parse()
	m, ok := modes[*modeName]
	if *pluginBinary == "" || *gatewayBinary == "" || !ok || *callers < 1 || *calls < 1 {
		flag.Usage()
		os.Exit(2)
	}
	if err := run(*modeName, m, *pluginBinary, *gatewayBinary, *callers, *calls, *largeRequest); err != nil {
		fmt.Printf("FAIL %s: %v\n", *modeName, err)
		os.Exit(1)
	}
	fmt.Printf("PASS %s\n", *modeName)
}

func run(name string, m mode, pluginBinary, gatewayBinary string, callers, calls, largeRequest int) error {
	dir, err := os.MkdirTemp("", "vontra-gohost-")
	if err != nil {
		return err
	}
	defer os.RemoveAll(dir)
	token := make([]byte, 16)
	if _, err := rand.Read(token); err != nil {
		return err
	}
	gw, err := startGateway(gatewayBinary, dir, hex.EncodeToString(token))
	if err != nil {
		return err
	}
	defer gw.stop()

	launch := launchOptions{binary: pluginBinary, multiplex: m.multiplex,
		// The host passes its environment on; here only what the plugin needs, so that nothing of
		// the test runner's own leaks in. The gateway's authority is trusted through gRPC's variable.
		env: []string{"PATH=" + os.Getenv("PATH"), "TMPDIR=" + dir, "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH=" + gw.trustRoot}}
	var own tls.Certificate
	if m.mtls {
		if own, launch.clientCert, err = hostCertificate(); err != nil {
			return err
		}
	}
	started := time.Now()
	p, err := launchPlugin(launch)
	if err != nil {
		return err
	}
	defer p.kill()
	var tlsConfig *tls.Config
	if m.mtls {
		if tlsConfig, err = hostTLSConfig(own, p.handshake.serverCert); err != nil {
			return err
		}
	}
	conn, err := connect(p.handshake, tlsConfig)
	if err != nil {
		return withLogs(err, p)
	}
	report("start", time.Since(started), nil)

	s := newSession(gw, conn, largeRequest)
	failed := 0
	for _, c := range []struct {
		name string
		fn   func() error
	}{
		{"health", s.health},
		{"CheckHealth", s.checkHealth},
		{"QueryData: a table beside a failing query", s.queryTable},
		{"QueryData: many pages", s.queryManyPages},
		{fmt.Sprintf("QueryData: a large request (%d KiB)", largeRequest>>10), s.queryLargeRequest},
		{"QueryData: a large answer", s.queryLargeAnswer},
		{"CollectMetrics", s.collectMetrics},
	} {
		began := time.Now()
		err := c.fn()
		report(c.name, time.Since(began), err)
		if err != nil {
			failed++
		}
	}
	figures, err := s.concurrent(callers, calls)
	fmt.Printf("     concurrent %s: %d callers x %d calls: %v\n", name, callers, calls, figures)
	report("concurrent QueryData", figures.wall, err)
	if err != nil {
		failed++
	}

	// The host's end of a plugin: Shutdown, then the process has its grace to be gone.
	began := time.Now()
	conn.shutdown()
	status, err := p.waitExit(shutdownGrace)
	if err == nil && status != 0 {
		err = fmt.Errorf("exit status %d", status)
	}
	if err == nil && !p.socketGone() {
		err = fmt.Errorf("the socket %s is still there", p.handshake.address)
	}
	report("Shutdown", time.Since(began), err)
	if err != nil {
		failed++
	}
	for _, problem := range []error{conn.streamProblems(), p.logs.problems()} {
		if problem != nil {
			report("connection streams and log lines", 0, problem)
			failed++
		}
	}
	if failed > 0 {
		return withLogs(fmt.Errorf("%d checks failed", failed), p)
	}
	return nil
}

func report(name string, took time.Duration, err error) {
	if err != nil {
		fmt.Printf("FAIL %s (%.0f ms): %v\n", name, ms(took), err)
		return
	}
	fmt.Printf("ok   %s (%.0f ms)\n", name, ms(took))
}

// withLogs adds the plugin's latest log lines to err.
func withLogs(err error, p *pluginProcess) error {
	return fmt.Errorf("%w\nthe plugin's last log lines:\n  %s", err, strings.Join(p.logs.tail(), "\n  "))
}
