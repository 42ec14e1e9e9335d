package main

import (
	"fmt"

	"vontra/gen/pluginv2"
)

const pluginID = "vontra-meridaldb-datasource"

// dataSource returns the settings of a data source of this type that reaches the gateway with its
// token; pageSize > 0 sets the rows the plugin asks of the gateway per page.
func dataSource(g *gateway, id int64, pageSize int) *pluginv2.DataSourceInstanceSettings {
	jsonData := fmt.Sprintf(`{"uri":%q,"authKind":0}`, g.target)
	if pageSize > 0 {
		jsonData = fmt.Sprintf(`{"uri":%q,"authKind":0,"pageSize":%d}`, g.target, pageSize)
	}
	return &pluginv2.DataSourceInstanceSettings{
		Id:                      id,
		Uid:                     fmt.Sprintf("gohost-%d", id),
		Name:                    fmt.Sprintf("MeridalDB %d", id),
		JsonData:                []byte(jsonData),
		DecryptedSecureJsonData: map[string]string{"token": g.token},
		LastUpdatedMS:           1700000000000,
	}
}

// pluginContext is what the host sends with every call for the data source ds.
func pluginContext(ds *pluginv2.DataSourceInstanceSettings) *pluginv2.PluginContext {
	return &pluginv2.PluginContext{
		OrgId:                      1,
		PluginId:                   pluginID,
		User:                       &pluginv2.User{Login: "admin", Name: "Admin", Email: "admin@localhost", Role: "Admin"},
		DataSourceInstanceSettings: ds,
		VontraConfig:               map[string]string{},
		PluginVersion:              "1.0.9",
		UserAgent:                  "Vontra/11.2.0 (linux; amd64)",
	}
}

// query is one data query over the first second after the epoch.
func query(refID, json string) *pluginv2.DataQuery {
	return &pluginv2.DataQuery{
		RefId:         refID,
		MaxDataPoints: 1000,
		IntervalMS:    1000,
		TimeRange:     &pluginv2.TimeRange{FromEpochMS: 0, ToEpochMS: 1000},
		Json:          []byte(json),
	}
}

func queryDataRequest(ds *pluginv2.DataSourceInstanceSettings, format pluginv2.DataFrameFormat,
	queries ...*pluginv2.DataQuery) *pluginv2.QueryDataRequest {
	return &pluginv2.QueryDataRequest{PluginContext: pluginContext(ds), Queries: queries, Format: format,
		Headers: map[string]string{}}
}
