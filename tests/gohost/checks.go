package main

import (
	"context"
	"fmt"
	"strings"
	"time"

	"google.golang.org/grpc/health/grpc_health_v1"

	"vontra/gen/pluginv2"
)

const (
	callTimeout  = 30 * time.Second
	largeTimeout = 120 * time.Second
	// The sample keyspace of the demo gateway.
	loadRows          = 7 * 24 * 60 * 4 // demo.load: a week of minutes of four hosts
	largeRows         = 6000            // demo.large
	largePayloadBytes = 1000
	smallQuery        = `select host, ts, value from demo.metrics limit 3`
)

var formats = []pluginv2.DataFrameFormat{pluginv2.DataFrameFormat_JSON, pluginv2.DataFrameFormat_ARROW}

// session is one plugin driven by the host over one connection.
type session struct {
	gw                *gateway
	conn              *hostConnection
	data              pluginv2.DataClient
	diag              pluginv2.DiagnosticsClient
	ds                *pluginv2.DataSourceInstanceSettings
	paged             *pluginv2.DataSourceInstanceSettings // asks the gateway for small pages
	largeRequestBytes int
}

func newSession(gw *gateway, conn *hostConnection, largeRequestBytes int) *session {
	return &session{gw: gw, conn: conn, data: pluginv2.NewDataClient(conn.conn),
		diag: pluginv2.NewDiagnosticsClient(conn.conn), ds: dataSource(gw, 1, 0), paged: dataSource(gw, 2, 500),
		largeRequestBytes: largeRequestBytes}
}

func withTimeout(d time.Duration) (context.Context, context.CancelFunc) {
	return context.WithTimeout(context.Background(), d)
}

// health is the host's ping: the framework's health service for "plugin".
func (s *session) health() error {
	ctx, cancel := withTimeout(callTimeout)
	defer cancel()
	r, err := grpc_health_v1.NewHealthClient(s.conn.conn).Check(ctx, &grpc_health_v1.HealthCheckRequest{Service: "plugin"})
	if err != nil {
		return err
	}
	if r.Status != grpc_health_v1.HealthCheckResponse_SERVING {
		return fmt.Errorf("status %v", r.Status)
	}
	return nil
}

// checkHealth asks about a working data source and about one with a token the gateway refuses.
func (s *session) checkHealth() error {
	refused := dataSource(s.gw, 3, 0)
	refused.DecryptedSecureJsonData = map[string]string{"token": "not-the-token"}
	for _, c := range []struct {
		ds      *pluginv2.DataSourceInstanceSettings
		status  pluginv2.CheckHealthResponse_HealthStatus
		message string
	}{
		{s.ds, pluginv2.CheckHealthResponse_OK, "Data source is working"},
		{refused, pluginv2.CheckHealthResponse_ERROR, ""},
	} {
		ctx, cancel := withTimeout(callTimeout)
		r, err := s.diag.CheckHealth(ctx, &pluginv2.CheckHealthRequest{PluginContext: pluginContext(c.ds)})
		cancel()
		if err != nil {
			return err
		}
		if r.Status != c.status || (c.message != "" && r.Message != c.message) || r.Message == "" {
			return fmt.Errorf("data source %d: %v %q, want %v %q", c.ds.Id, r.Status, r.Message, c.status, c.message)
		}
	}
	return nil
}

// queryData runs one request and returns the response of refID.
func (s *session) queryData(req *pluginv2.QueryDataRequest, timeout time.Duration, refID string) (*pluginv2.DataResponse, error) {
	ctx, cancel := withTimeout(timeout)
	defer cancel()
	r, err := s.data.QueryData(ctx, req)
	if err != nil {
		return nil, err
	}
	d, ok := r.Responses[refID]
	if !ok {
		return nil, fmt.Errorf("no response for %q", refID)
	}
	return d, nil
}

// oneFrame checks a successful response of one frame in format and returns its frame.
func oneFrame(d *pluginv2.DataResponse, format pluginv2.DataFrameFormat) ([]byte, error) {
	if d.Error != "" || d.Status != 200 || d.Format != format || len(d.Frames) != 1 {
		return nil, fmt.Errorf("status %d, error %q, format %v, %d frames", d.Status, d.Error, d.Format, len(d.Frames))
	}
	return d.Frames[0], nil
}

// rows counts the rows of a one-frame response; a JSON frame also has to carry refID.
func rows(d *pluginv2.DataResponse, format pluginv2.DataFrameFormat, refID string) (int, error) {
	frame, err := oneFrame(d, format)
	if err != nil {
		return 0, err
	}
	if format == pluginv2.DataFrameFormat_ARROW {
		n, err := arrowRows(frame)
		return int(n), err
	}
	f, err := decodeJSONFrame(frame)
	if err != nil {
		return 0, err
	}
	if f.Schema.RefID != refID {
		return 0, fmt.Errorf("frame refId %q, want %q", f.Schema.RefID, refID)
	}
	return f.rows()
}

// inBothFormats runs the query json on ds once per format and wants `want` rows each time.
func (s *session) inBothFormats(ds *pluginv2.DataSourceInstanceSettings, json string, want int,
	timeout time.Duration) ([]*pluginv2.DataResponse, error) {
	var responses []*pluginv2.DataResponse
	for _, format := range formats {
		d, err := s.queryData(queryDataRequest(ds, format, query("A", json)), timeout, "A")
		if err == nil {
			var n int
			if n, err = rows(d, format, "A"); err == nil && n != want {
				err = fmt.Errorf("%d rows, want %d", n, want)
			}
		}
		if err != nil {
			return nil, fmt.Errorf("%v: %w", format, err)
		}
		responses = append(responses, d)
	}
	return responses, nil
}

// queryTable runs a table query beside one that fails at the gateway, in both formats.
func (s *session) queryTable() error {
	for _, format := range formats {
		req := queryDataRequest(s.ds, format, query("A", `{"rawSql":"`+smallQuery+`","format":"table"}`),
			query("B", `{"rawSql":"select * from demo.no_such_table"}`))
		ctx, cancel := withTimeout(callTimeout)
		r, err := s.data.QueryData(ctx, req)
		cancel()
		if err != nil {
			return fmt.Errorf("%v: %w", format, err)
		}
		if n, err := rows(r.Responses["A"], format, "A"); err != nil || n != 3 {
			return fmt.Errorf("%v: A: %d rows, %v", format, n, err)
		}
		b := r.Responses["B"]
		if b == nil || b.Status != 500 || b.ErrorSource != "downstream" || !strings.Contains(b.Error, "no_such_table") {
			return fmt.Errorf("%v: B: %v", format, b)
		}
	}
	return nil
}

// queryManyPages reads the week of demo.load in pages of 500 rows: 81 gateway pages.
func (s *session) queryManyPages() error {
	_, err := s.inBothFormats(s.paged, `{"rawSql":"select host, ts, cpu from demo.load","format":"table"}`,
		loadRows, largeTimeout)
	return err
}

// queryLargeRequest sends a query whose JSON carries a member the plugin does not know, of
// several MiB, ahead of the statement.
func (s *session) queryLargeRequest() error {
	padding := strings.Repeat("x", s.largeRequestBytes)
	_, err := s.inBothFormats(s.ds, `{"padding":"`+padding+`","rawSql":"`+smallQuery+`","format":"table"}`, 3,
		largeTimeout)
	return err
}

// queryLargeAnswer reads demo.large: 6,000 rows of 1,000 bytes, more than gRPC's default 4 MiB.
func (s *session) queryLargeAnswer() error {
	responses, err := s.inBothFormats(s.ds, `{"rawSql":"select id, payload from demo.large","format":"table"}`,
		largeRows, largeTimeout)
	if err != nil {
		return err
	}
	f, err := decodeJSONFrame(responses[0].Frames[0])
	if err != nil {
		return err
	}
	var payloads []string
	if err := f.column(1, &payloads); err != nil {
		return err
	}
	for i, p := range payloads {
		if len(p) != largePayloadBytes {
			return fmt.Errorf("JSON: payload %d has %d bytes", i, len(p))
		}
	}
	if n := len(responses[1].Frames[0]); n < largeRows*largePayloadBytes {
		return fmt.Errorf("Arrow: %d bytes for %d payloads", n, largeRows)
	}
	return nil
}

const handledQueryData = `grpc_server_handled_total{grpc_code="OK",grpc_method="QueryData",` +
	`grpc_service="pluginv2.Data",grpc_type="unary"} `

// metrics collects the plugin's metrics text.
func (s *session) metrics() (string, error) {
	ctx, cancel := withTimeout(callTimeout)
	defer cancel()
	r, err := s.diag.CollectMetrics(ctx, &pluginv2.CollectMetricsRequest{PluginContext: pluginContext(s.ds)})
	if err != nil {
		return "", err
	}
	return string(r.GetMetrics().GetPrometheus()), nil
}

// queryDataHandled reads from the metrics how many QueryData calls the plugin answered with OK.
func queryDataHandled(text string) (int64, error) {
	for _, line := range strings.Split(text, "\n") {
		if strings.HasPrefix(line, handledQueryData) {
			var n float64
			if _, err := fmt.Sscan(strings.TrimPrefix(line, handledQueryData), &n); err != nil {
				return 0, fmt.Errorf("%q: %w", line, err)
			}
			return int64(n), nil
		}
	}
	return 0, fmt.Errorf("no %q", strings.TrimSpace(handledQueryData))
}

// collectMetrics wants the counters of the calls made so far in the exposition.
func (s *session) collectMetrics() error {
	text, err := s.metrics()
	if err != nil {
		return err
	}
	for _, series := range []string{
		`vontra_plugin_request_total{endpoint="queryData",`,
		`vontra_plugin_request_total{endpoint="checkHealth",`,
		`grpc_server_started_total{grpc_method="CollectMetrics",grpc_service="pluginv2.Diagnostics",grpc_type="unary"} `,
		"process_resident_memory_bytes ",
	} {
		if !strings.Contains(text, series) {
			return fmt.Errorf("no %s in:\n%s", series, text)
		}
	}
	_, err = queryDataHandled(text)
	return err
}
